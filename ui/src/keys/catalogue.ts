export type Combo = string[];

export interface ShortcutEntry {
  /** Label key without the "shortcuts." prefix. */
  label: string;
  keys: Combo[];
  yer?: 'izgara' | 'onizleme';
  baglam?: string;
  ayrinti?: string;
  pencerede?: false;
  nokta?: 'klasor' | 'kararsiz' | 'reddet';
}

export interface ShortcutGroup {
  baslik: string;
  entries: ShortcutEntry[];
}

const arrows: Combo[] = [['←'], ['↑'], ['↓'], ['→']];

export const SHORTCUT_GROUPS: ShortcutGroup[] = [
  {
    baslik: 'shortcuts.group.core',
    entries: [
      { label: 'quicklook', keys: [['Space']] },
      { label: 'navigate', keys: arrows },
      { label: 'lenvor_toggle', keys: [['M']], yer: 'izgara' },
      { label: 'similar', keys: [['G']], yer: 'izgara' },
      { label: 'compare', keys: [['V']], yer: 'izgara' },
      { label: 'duel_pick', keys: [['Enter']], yer: 'izgara', pencerede: false },
      { label: 'folder_assign', keys: [['1–9']], nokta: 'klasor' },
      { label: 'maybe', keys: [['F']], nokta: 'kararsiz' },
      { label: 'reject_review', keys: [['R']], nokta: 'reddet' },
      { label: 'clear_decision', keys: [['0'], ['O'], ['Backspace']] },
      { label: 'undo', keys: [['⌘', 'Z']], ayrinti: 'shortcuts.detail.undo_hold' },
      { label: 'tag', keys: [['T']] },
      { label: 'note', keys: [['N']] },
      { label: 'rename', keys: [['Enter']] },
      { label: 'search_in_clip', keys: [['S']] },
      { label: 'mark_search_answer', keys: [['D']] },
      { label: 'mark_search_wrong', keys: [['X']] },
    ],
  },
  {
    baslik: 'shortcuts.group.navigation',
    entries: [
      { label: 'folder_assign_previous', keys: [['Shift', '1–9']], yer: 'onizleme' },
      { label: 'fullscreen', keys: [['Z']], yer: 'onizleme' },
      {
        label: 'frame_step',
        keys: [
          ['Shift', '←'],
          ['Shift', '→'],
        ],
        yer: 'onizleme',
      },
      { label: 'frame_grab', keys: [['P']], yer: 'onizleme' },
      { label: 'scene_start', keys: [['I']], yer: 'onizleme' },
      { label: 'playback_slow', keys: [['J']], baglam: 'shortcuts.context.player' },
      { label: 'playback_pause', keys: [['K']], baglam: 'shortcuts.context.player' },
      { label: 'playback_fast', keys: [['L']], baglam: 'shortcuts.context.player' },
      { label: 'preview_audio', keys: [['A']], baglam: 'shortcuts.context.player' },
      { label: 'clip_meta', keys: [['M']], yer: 'onizleme' },
      { label: 'focus_mode', keys: [['H']], yer: 'onizleme' },
      { label: 'comparison_side', keys: [['←'], ['→']], baglam: 'shortcuts.context.comparison' },
      { label: 'comparison_pick', keys: [['Enter']], baglam: 'shortcuts.context.comparison' },
      { label: 'duel_keep_both', keys: [['M']], baglam: 'shortcuts.context.comparison' },
    ],
  },
  {
    baslik: 'shortcuts.group.system',
    entries: [
      { label: 'select_all', keys: [['⌘', 'A']] },
      { label: 'toggle_select', keys: [['⌘', 'shortcuts.key.click']] },
      { label: 'range_select', keys: [['Shift', 'shortcuts.key.click']] },
      {
        label: 'extend_selection',
        keys: [
          ['Shift', '←'],
          ['Shift', '→'],
          ['Shift', '↑'],
          ['Shift', '↓'],
        ],
      },
      { label: 'page_navigation', keys: [['PageUp'], ['PageDown']] },
      { label: 'focus_navigation', keys: [['Tab'], ['Shift', 'Tab']] },
      { label: 'first_last', keys: [['⌘', '↑'], ['⌘', '↓'], ['Home'], ['End']] },
      { label: 'grid', keys: [['⌘', '1']] },
      { label: 'list', keys: [['⌘', '2']] },
      { label: 'lens', keys: [['L']], yer: 'izgara' },
      { label: 'focus_search', keys: [['⌘', 'F']] },
      { label: 'import', keys: [['⌘', 'O']] },
      { label: 'export', keys: [['⌘', 'E']] },
      { label: 'reveal', keys: [['⌘', 'Shift', 'R']] },
      { label: 'settings', keys: [['⌘', ',']] },
      { label: 'close', keys: [['Esc']] },
      { label: 'toggle_window', keys: [['⌘', 'K']], pencerede: false },
    ],
  },
];

export function findEntry(label: string): ShortcutEntry {
  for (const group of SHORTCUT_GROUPS) {
    const found = group.entries.find((e) => e.label === label);
    if (found) return found;
  }
  throw new Error(`no shortcut entry ${label}`);
}

// Control stands for Command on Linux.
const SYMBOLS: Record<string, string> = { '⌘': 'Ctrl+', Shift: '⇧', '⌥': 'Alt+' };

/** One combination as shown: symbols and single characters run together, words apart. */
export function comboText(combo: Combo, translate: (key: string) => string): string {
  let out = '';
  let previousWord = false;
  for (const key of combo) {
    const symbol = SYMBOLS[key];
    const shown = symbol ?? (key.startsWith('shortcuts.') ? translate(key) : key);
    const word = symbol === undefined && [...shown].length > 1 && !/^\d–\d$/.test(shown);
    if (out && (word || previousWord) && !out.endsWith('+') && !out.endsWith('⇧')) out += ' ';
    out += shown;
    previousWord = word;
  }
  return out;
}

export function keysText(entry: ShortcutEntry, translate: (key: string) => string): string {
  return entry.keys.map((combo) => comboText(combo, translate)).join(' / ');
}

export interface PanelTab {
  id: 'kutuphane' | 'onizleme' | 'kiyas';
  baslik: string;
  columns: { baslik: string; labels: string[] }[][];
}

const DECIDE = { baslik: 'shortcuts.section.decide', labels: ['folder_assign', 'maybe', 'reject_review', 'clear_decision', 'undo'] };

export const PANEL_TABS: PanelTab[] = [
  {
    id: 'kutuphane',
    baslik: 'shortcuts.group.core',
    columns: [
      [DECIDE, { baslik: 'shortcuts.section.move', labels: ['navigate', 'quicklook', 'lenvor_toggle', 'similar', 'compare'] }],
      [
        { baslik: 'shortcuts.section.clip', labels: ['select_all', 'tag', 'note'] },
        { baslik: 'shortcuts.section.window', labels: ['focus_search', 'import', 'export'] },
      ],
    ],
  },
  {
    id: 'onizleme',
    baslik: 'shortcuts.group.navigation',
    columns: [
      [
        { baslik: 'shortcuts.section.move', labels: ['navigate', 'quicklook'] },
        {
          baslik: 'shortcuts.section.play',
          labels: ['playback_slow', 'playback_pause', 'playback_fast', 'frame_step', 'preview_audio', 'fullscreen'],
        },
      ],
      [
        DECIDE,
        { baslik: 'shortcuts.section.mark', labels: ['scene_start', 'frame_grab'] },
        { baslik: 'shortcuts.section.clip', labels: ['tag', 'note'] },
      ],
    ],
  },
  {
    id: 'kiyas',
    baslik: 'shortcuts.context.comparison',
    columns: [[{ baslik: 'shortcuts.section.choose', labels: ['comparison_side', 'comparison_pick', 'duel_keep_both'] }]],
  },
];
