/** The stored size of memory copies ("540", "720" or "1080"): a setting's name, not a text. */
export const QUALITY_SETTING = 'recall.ani_kalitesi';
