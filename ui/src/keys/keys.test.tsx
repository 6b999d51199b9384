import { cleanup, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import en from '../../locales/en.json';
import { initLanguage, translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { SHORTCUT_GROUPS, comboText, findEntry, keysText } from './catalogue';
import { buildMenu, handleMenuItem, type MenuActions } from './menu';
import { createUndoHold, registerKeyLayer, type KeyLayerName } from './router';

beforeEach(() => initLanguage({ getItem: () => 'en' }, 'en'));
afterEach(cleanup);

function recordLayers() {
  const seen: string[] = [];
  const stops = (['modal', 'mod', 'gezinme', 'karar'] as KeyLayerName[]).map((name) =>
    registerKeyLayer(name, (e) => {
      seen.push(`${name}:${e.key}`);
      return name === 'karar';
    }),
  );
  return { seen, stop: () => stops.forEach((s) => s()) };
}

describe('key routing', () => {
  it('asks the layers in order until one answers', () => {
    const { seen, stop } = recordLayers();
    fireEvent.keyDown(window, { key: 'f' });
    expect(seen).toEqual(['modal:f', 'mod:f', 'gezinme:f', 'karar:f']);
    stop();
  });

  it.each([
    ['Control+G is not a shortcut key', { key: 'g', ctrlKey: true }, false],
    ['Control+Z is', { key: 'z', ctrlKey: true }, true],
    ['Command works as Control', { key: 'k', metaKey: true }, true],
    ['a composing key', { key: 'f', isComposing: true }, false],
    ['an auto-repeated Escape', { key: 'Escape', repeat: true }, false],
  ])('%s', (_n, init, reaches) => {
    const { seen, stop } = recordLayers();
    fireEvent.keyDown(window, init);
    expect(seen.length > 0).toBe(reaches);
    stop();
  });

  it('with a window open only Control+K goes on', () => {
    const { seen, stop } = recordLayers();
    render(<Dialog baslik="settings" onKapat={() => {}} />);
    for (const key of ['f', 'r', '1', '5', 'ArrowRight']) fireEvent.keyDown(window, { key });
    expect(seen).toEqual([]);
    fireEvent.keyDown(window, { key: 'k', ctrlKey: true });
    expect(seen[0]).toBe('modal:k');
    stop();
  });

  it('letters typed in a text field stay there; Escape still reaches the layers', () => {
    const { seen, stop } = recordLayers();
    const input = document.createElement('input');
    document.body.append(input);
    input.focus();
    fireEvent.keyDown(input, { key: 'f' });
    expect(seen).toEqual([]);
    fireEvent.keyDown(input, { key: 'Escape' });
    expect(seen[0]).toBe('modal:Escape');
    const box = document.createElement('input');
    box.type = 'checkbox';
    document.body.append(box);
    box.focus();
    fireEvent.keyDown(box, { key: 'f' });
    expect(seen).toContain('modal:f');
    input.remove();
    box.remove();
    stop();
  });

  it('a replaced handler is not removed by the old stop function', () => {
    const first = vi.fn(() => true);
    const second = vi.fn(() => true);
    const stopFirst = registerKeyLayer('karar', first);
    const stopSecond = registerKeyLayer('karar', second);
    stopFirst();
    fireEvent.keyDown(window, { key: 'f' });
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    stopSecond();
  });
});

describe('Control+Z', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const z = (init: Partial<KeyboardEventInit> = {}) => new KeyboardEvent('keydown', { key: 'z', ctrlKey: true, ...init });

  it('held 450 ms opens the history and does not undo', () => {
    const actions = { undo: vi.fn(), openHistory: vi.fn() };
    const hold = createUndoHold(actions);
    hold.keydown(z());
    vi.advanceTimersByTime(200);
    hold.keydown(z({ repeat: true }));
    vi.advanceTimersByTime(250);
    hold.keyup(new KeyboardEvent('keyup', { key: 'z' }));
    expect(actions.openHistory).toHaveBeenCalledTimes(1);
    expect(actions.undo).not.toHaveBeenCalled();
  });

  it('released after 0.2 s undoes once', () => {
    const actions = { undo: vi.fn(), openHistory: vi.fn() };
    const hold = createUndoHold(actions);
    hold.keydown(z());
    vi.advanceTimersByTime(200);
    hold.keyup(new KeyboardEvent('keyup', { key: 'Control' }));
    hold.keyup(new KeyboardEvent('keyup', { key: 'z' }));
    vi.advanceTimersByTime(1000);
    expect(actions.undo).toHaveBeenCalledTimes(1);
    expect(actions.openHistory).not.toHaveBeenCalled();
  });

  it('losing the focus cancels it; Shift+Z is not undo', () => {
    const actions = { undo: vi.fn(), openHistory: vi.fn() };
    const hold = createUndoHold(actions);
    expect(hold.keydown(z({ shiftKey: true }))).toBe(false);
    hold.keydown(z());
    hold.cancel();
    vi.advanceTimersByTime(1000);
    hold.keyup(new KeyboardEvent('keyup', { key: 'z' }));
    expect(actions.undo).not.toHaveBeenCalled();
    expect(actions.openHistory).not.toHaveBeenCalled();
  });
});

describe('application menu', () => {
  function actions(): MenuActions {
    const names = [
      'nativeUndo',
      'undo',
      'openSettings',
      'startImport',
      'openExport',
      'askReset',
      'clearSelection',
      'setView',
      'setCardSize',
      'openShortcuts',
      'toggleLenvor',
      'clipAction',
    ];
    return Object.fromEntries(names.map((n) => [n, vi.fn()])) as unknown as MenuActions;
  }

  it('routes items to their actions', () => {
    const a = actions();
    const help: string[] = [];
    const onHelp = (e: Event) => help.push((e as CustomEvent).detail);
    window.addEventListener('corvak:yardim', onHelp);
    for (const id of ['settings', 'export', 'list', 'card-large', 'klip-maybe', 'yardim-kilavuz', 'hakkinda', 'yardim-nonsense', 'undo'])
      handleMenuItem(id, a);
    window.removeEventListener('corvak:yardim', onHelp);
    expect(a.openSettings).toHaveBeenCalled();
    expect(a.openExport).toHaveBeenCalled();
    expect(a.setView).toHaveBeenCalledWith('list');
    expect(a.setCardSize).toHaveBeenCalledWith('large');
    expect(a.clipAction).toHaveBeenCalledWith('maybe');
    expect(a.undo).toHaveBeenCalled();
    expect(help).toEqual(['kilavuz', 'hakkinda']);
  });

  it('with a window open, clip items, clear-selection, lenvor and undo are ignored, export is not', () => {
    const a = actions();
    render(<Dialog baslik="settings" onKapat={() => {}} />);
    for (const id of ['klip-reject', 'clear-selection', 'lenvor', 'undo', 'export']) handleMenuItem(id, a);
    expect(a.clipAction).not.toHaveBeenCalled();
    expect(a.clearSelection).not.toHaveBeenCalled();
    expect(a.toggleLenvor).not.toHaveBeenCalled();
    expect(a.undo).not.toHaveBeenCalled();
    expect(a.openExport).toHaveBeenCalled();
  });

  it("in a text field undo is the field's own and copy-file does nothing", () => {
    const a = actions();
    const input = document.createElement('input');
    document.body.append(input);
    input.focus();
    handleMenuItem('undo', a);
    handleMenuItem('klip-copy-file', a);
    input.remove();
    expect(a.nativeUndo).toHaveBeenCalled();
    expect(a.undo).not.toHaveBeenCalled();
    expect(a.clipAction).not.toHaveBeenCalled();
  });

  it('is described in the interface language with Control shortcuts', () => {
    const menu = buildMenu();
    expect(menu.menuler.map((m) => m.baslik)).toEqual(['Corvak', 'File', 'Edit', 'Clip', 'View', 'Window', 'Help']);
    expect(menu.menuler[1].ogeler[0]).toEqual({ id: 'import', baslik: 'Import…', kisayol: '<Primary>o' });
    initLanguage({ getItem: () => 'tr' }, 'tr');
    expect(buildMenu().menuler[1].baslik).toBe('Dosya');
  });
});

describe('shortcut catalogue', () => {
  it('every entry has a label text', () => {
    for (const group of SHORTCUT_GROUPS) for (const e of group.entries) expect(en, e.label).toHaveProperty([`shortcuts.${e.label}`]);
  });

  it.each([
    [['⌘', 'Z'], 'Ctrl+Z'],
    [['⌘', 'Shift', 'R'], 'Ctrl+⇧R'],
    [['Shift', 'Tab'], '⇧Tab'],
    [['Shift', '1–9'], '⇧1–9'],
    [['⌘', 'shortcuts.key.click'], 'Ctrl+click'],
    [['PageUp'], 'PageUp'],
  ])('%j is shown as %s', (combo, text) => {
    expect(comboText(combo, translate)).toBe(text);
  });

  it("joins an entry's combinations with slashes", () => {
    expect(keysText(findEntry('clear_decision'), translate)).toBe('0 / O / Backspace');
  });
});
