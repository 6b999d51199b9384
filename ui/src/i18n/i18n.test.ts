import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { chooseLanguage } from './registry';
import {
  allTranslations,
  formatDay,
  formatFullDate,
  formatMoment,
  formatPartialDate,
  formatRelativeDay,
  initLanguage,
  onLanguageChange,
  phaseText,
  setLanguage,
  startNativeLanguageSync,
  translate,
  translateCount,
} from './i18n';

describe('choosing the language at start', () => {
  it.each([
    ['stored registry id wins', 'de', 'fr-FR', 'de'],
    ['stored value outside the registry is ignored', 'xx', 'fr-FR', 'fr'],
    ['exact tag, case and underscore folded', null, 'PT_br', 'pt-BR'],
    ['pt-PT falls to pt-BR by primary subtag', null, 'pt-PT', 'pt-BR'],
    ['de-AT falls to de', null, 'de-AT', 'de'],
    ['zh-CN has no family here: English', null, 'zh-CN', 'en'],
    ['no tag at all: English', null, '', 'en'],
  ])('%s', (_name, stored, tag, expected) => {
    expect(chooseLanguage(stored, tag)).toBe(expected);
  });

  it('unreadable storage falls back to the web view language', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
    };
    expect(initLanguage(broken, 'ko-KR')).toBe('ko');
    expect(document.documentElement.lang).toBe('ko');
  });
});

describe('translate', () => {
  beforeEach(() => initLanguage({ getItem: () => 'en' }, 'en'));
  afterEach(() => vi.restoreAllMocks());

  it('picks the plural variant from the locale rules and formats numbers', () => {
    expect(translateCount('common.clip_count', 1)).toBe('1 clip');
    expect(translateCount('common.clip_count', 1234)).toBe('1,234 clips');
  });

  it('reads grouped digit texts as counts but shows them as given', () => {
    expect(translate('common.clip_count', { count: '1.234' })).toBe('1.234 clips');
    expect(translate('common.clip_count', { count: '1' })).toBe('1 clip');
    // letters in the count: no variant, the base key
    expect(translate('common.clip_count', { count: '1a' })).toBe('1a clips');
  });

  it('uses the base text where the locale has only "other"', () => {
    setLanguage('ja');
    expect(translateCount('common.clip_count', 1)).toBe('1 本のクリップ');
  });

  it('fills placeholders, keeps missing or null ones, empties for an empty text', () => {
    expect(translate('native.catalog_error_body', { email: 'a@b.c' })).toContain('a@b.c');
    expect(translate('native.catalog_error_body')).toContain('{email}');
    expect(translate('native.catalog_error_body', { email: null })).toContain('{email}');
    expect(translate('native.catalog_error_body', { email: '' })).not.toContain('{email}');
  });

  it('shows a missing key as itself and reports it once per language', () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    expect(translate('nowhere.to_be_found')).toBe('nowhere.to_be_found');
    translate('nowhere.to_be_found');
    expect(warn).toHaveBeenCalledTimes(1);
    expect(warn.mock.calls[0][0]).toBe('[i18n] Missing en translation: nowhere.to_be_found');
  });

  it('phase texts take the detail before the slash and fall back to "Working"', () => {
    expect(phaseText('scanning:3/12')).toBe('Scanning clips');
    expect(phaseText('no_such_phase:1/2')).toBe('Working');
  });

  it('lists a key in every language, current first, without repeats', () => {
    setLanguage('tr');
    const texts = allTranslations('sidebar.maybe');
    expect(texts.slice(0, 2)).toEqual(['Kararsız', 'Maybe']);
    expect(texts).toContain('保留');
    expect(new Set(texts).size).toBe(texts.length);
  });

  it.each([
    ['a day at noon', () => formatDay('2024-05-03'), '3 May'],
    ['an unreadable day unchanged', () => formatDay('2024-5-3'), '2024-5-3'],
    ['a full date', () => formatFullDate(1714730400), '3 May 2024'],
    ['yesterday in words', () => formatRelativeDay(-1), 'yesterday'],
    ['only month and year', () => formatPartialDate({ year: 2024, month: 5 }), 'May 2024'],
  ])('formats %s', (_n, format, expected) => {
    expect(format()).toBe(expected);
  });

  it('formats dates in the current locale', () => {
    setLanguage('tr');
    expect(formatDay('2024-05-03')).toBe('3 Mayıs');
  });

  it('shows a camera time with its offset as recorded, whatever the machine zone', () => {
    // 2024-05-03 10:00 UTC, recorded by a camera at UTC+3
    expect(formatMoment(1714730400, 3 * 3600)).toBe('3 May · 13:00');
  });
});

describe('switching languages', () => {
  beforeEach(() => initLanguage({ getItem: () => 'tr' }, 'tr'));

  it('does nothing for the current language and tells listeners otherwise', () => {
    const heard: string[] = [];
    const stop = onLanguageChange((id) => heard.push(id));
    setLanguage('tr');
    setLanguage('de');
    stop();
    setLanguage('en');
    expect(heard).toEqual(['de']);
    expect(localStorage.getItem('corvak.language')).toBe('en');
  });

  it('sends the languages to the logic in order, one call at a time, past failures', async () => {
    const sent: string[] = [];
    let inFlight = 0;
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    const invoke = vi.fn(async (_cmd: string, args: object) => {
      inFlight++;
      expect(inFlight).toBe(1);
      const language = (args as { language: string }).language;
      await new Promise((r) => setTimeout(r, language === 'tr' ? 20 : 1));
      inFlight--;
      sent.push(language);
      if (language === 'de') throw new Error('host said no');
    });
    const stop = startNativeLanguageSync(invoke);
    setLanguage('de');
    setLanguage('fr');
    setLanguage('fr');
    await vi.waitFor(() => expect(sent).toEqual(['tr', 'de', 'fr']));
    expect(warn).toHaveBeenCalledWith('[i18n] Native language could not be updated', expect.any(Error));
    expect(invoke).toHaveBeenCalledTimes(3);
    stop();
  });
});
