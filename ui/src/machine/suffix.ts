/**
 * The Turkish possessive suffix written straight after a number ("3ü",
 * "12si"): it follows the vowel of the number's last spoken word.
 */
const BY_LAST_DIGIT = ['ı', 'i', 'si', 'ü', 'ü', 'i', 'sı', 'si', 'i', 'u'];
const BY_TENS: Record<number, string> = { 1: 'u', 2: 'si', 3: 'u', 4: 'ı', 5: 'si', 6: 'ı', 7: 'i', 8: 'i', 9: 'ı' };

export function turkishSuffix(n: number): string {
  const whole = Math.floor(Math.abs(n));
  if (whole === 0) return 'ı';
  if (whole % 1_000_000 === 0) return 'u';
  if (whole % 1000 === 0) return 'i';
  if (whole % 100 === 0) return 'ü';
  if (whole % 10 === 0) return BY_TENS[(whole / 10) % 10];
  return BY_LAST_DIGIT[whole % 10];
}
