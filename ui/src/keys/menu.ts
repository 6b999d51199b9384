import { translate } from '../i18n/i18n';
import { anyWindowOpen } from '../layers/stack';
import { isTextField } from './router';

/**
 * The application menu as the host draws it. Custom items carry an `id` the
 * host hands back to `handleMenuItem`; system items are the host's own
 * (`sistem`); shortcuts are GTK accelerators, Control standing for Command.
 */
export type MenuItem =
  | { id: string; baslik: string; kisayol?: string }
  | { sistem: string; baslik: string; kisayol?: string }
  | { ayirici: true }
  | { baslik: string; alt: MenuItem[] };

export interface MenuDescription {
  menuler: { baslik: string; ogeler: MenuItem[]; yardim?: true }[];
  /** The pop-ups of text fields and of selected text, built once with the menu. */
  alanMenusu: MenuItem[];
  secimMenusu: MenuItem[];
}

export const HELP_IDS = ['destek', 'oneri', 'hata', 'sistem', 'guncelleme', 'acik-kaynak', 'kilavuz', 'hakkinda'] as const;
export type HelpId = (typeof HELP_IDS)[number];

const sep = { ayirici: true } as const;
const item = (id: string, key: string, kisayol?: string): MenuItem => ({ id, baslik: translate(key), ...(kisayol ? { kisayol } : {}) });
const system = (sistem: string, key: string, kisayol?: string): MenuItem => ({
  sistem,
  baslik: translate(key),
  ...(kisayol ? { kisayol } : {}),
});

export function buildMenu(): MenuDescription {
  return {
    menuler: [
      {
        baslik: translate('menu.app'),
        ogeler: [
          item('hakkinda', 'menu.about'),
          sep,
          item('settings', 'menu.settings', '<Primary>comma'),
          sep,
          system('quit', 'menu.quit', '<Primary>q'),
        ],
      },
      {
        baslik: translate('menu.file'),
        ogeler: [
          item('import', 'menu.import', '<Primary>o'),
          item('export', 'menu.export', '<Primary>e'),
          sep,
          item('ekran-mhl', 'menu.verify_hash_list'),
          item('ekran-temizlik', 'menu.cleanup'),
          item('ekran-kameralar', 'menu.cameras'),
          sep,
          item('reset-catalog', 'menu.reset_catalog'),
        ],
      },
      {
        baslik: translate('menu.edit'),
        ogeler: [
          item('undo', 'menu.undo'),
          sep,
          system('cut', 'edit.cut'),
          system('copy', 'edit.copy'),
          system('paste', 'edit.paste'),
          sep,
          system('select_all', 'menu.select_all'),
          item('clear-selection', 'menu.clear_selection'),
        ],
      },
      {
        baslik: translate('menu.clip'),
        ogeler: [
          item('klip-maybe', 'context.maybe'),
          item('klip-reject', 'context.reject'),
          item('klip-clear', 'menu.clear_decision'),
          sep,
          item('klip-search', 'context.search_in_clip'),
          item('klip-similar', 'context.show_similar'),
          item('klip-details', 'context.details'),
          sep,
          item('klip-reveal', 'context.reveal', '<Primary><Shift>r'),
          item('klip-copy-path', 'context.copy_path'),
          item('klip-copy-file', 'context.copy_file', '<Primary><Alt>c'),
          item('klip-kutuphaneden-cikar', 'context.kutuphaneden_cikar'),
        ],
      },
      {
        baslik: translate('menu.view'),
        ogeler: [
          item('lenvor', 'mod.lenvor'),
          sep,
          item('grid', 'menu.grid', '<Primary>1'),
          item('list', 'menu.list', '<Primary>2'),
          sep,
          {
            baslik: translate('menu.card_size'),
            alt: [
              item('card-small', 'grid.card_size.small'),
              item('card-medium', 'grid.card_size.medium'),
              item('card-large', 'grid.card_size.large'),
            ],
          },
        ],
      },
      { baslik: translate('menu.window'), ogeler: [system('minimize', 'menu.minimize'), system('close_window', 'common.close_window')] },
      {
        baslik: translate('menu.help'),
        yardim: true,
        ogeler: [
          item('yardim-kilavuz', 'menu.help_guide'),
          sep,
          item('shortcuts', 'menu.shortcuts', '<Primary>k'),
          sep,
          item('yardim-destek', 'menu.help_support'),
          item('yardim-sistem', 'menu.help_system'),
          sep,
          item('yardim-guncelleme', 'menu.help_updates'),
          item('yardim-acik-kaynak', 'menu.help_oss'),
        ],
      },
    ],
    alanMenusu: [
      system('undo', 'menu.undo'),
      system('redo', 'edit.redo'),
      sep,
      system('cut', 'menu.cut'),
      system('copy', 'menu.copy'),
      system('paste', 'menu.paste'),
      sep,
      system('select_all', 'menu.select_all'),
    ],
    secimMenusu: [system('copy', 'menu.copy'), system('select_all', 'menu.select_all')],
  };
}

/** Sends the help event; listeners ignore anything that is not a help id. */
export function yardimAc(id: string) {
  if (!(HELP_IDS as readonly string[]).includes(id)) return;
  window.dispatchEvent(new CustomEvent('corvak:yardim', { detail: id }));
}

/** Menu items that open a screen through its window event. */
const SCREEN_MENU_EVENTS: Record<string, string> = {
  'ekran-mhl': 'corvak:mhl-dogrula',
  'ekran-temizlik': 'corvak:temizlik-ac',
  'ekran-kameralar': 'corvak:kameralar-ac',
};

export interface MenuActions {
  nativeUndo(): void;
  undo(): void;
  openSettings(): void;
  startImport(): void;
  openExport(): void;
  askReset(): void;
  clearSelection(): void;
  setView(view: 'grid' | 'list'): void;
  setCardSize(size: 'small' | 'medium' | 'large'): void;
  openShortcuts(): void;
  toggleLenvor(): void;
  clipAction(action: string): void;
}

export function handleMenuItem(id: string, actions: MenuActions) {
  const typing = isTextField(document.activeElement);
  if (id === 'undo') {
    if (typing) actions.nativeUndo();
    else if (!anyWindowOpen()) actions.undo();
    return;
  }
  if (id === 'klip-copy-file' && typing) return;
  if (anyWindowOpen() && (id.startsWith('klip-') || id === 'clear-selection' || id === 'lenvor')) return;
  if (id.startsWith('klip-')) return actions.clipAction(id.slice('klip-'.length));
  if (id.startsWith('yardim-')) return yardimAc(id.slice('yardim-'.length));
  if (id === 'hakkinda') return yardimAc('hakkinda');
  if (id in SCREEN_MENU_EVENTS) {
    if (!anyWindowOpen()) window.dispatchEvent(new CustomEvent(SCREEN_MENU_EVENTS[id]));
    return;
  }
  if (id.startsWith('card-')) return actions.setCardSize(id.slice('card-'.length) as 'small' | 'medium' | 'large');
  switch (id) {
    case 'settings':
      return actions.openSettings();
    case 'import':
      return actions.startImport();
    case 'export':
      return actions.openExport();
    case 'reset-catalog':
      return actions.askReset();
    case 'clear-selection':
      return actions.clearSelection();
    case 'grid':
    case 'list':
      return actions.setView(id);
    case 'shortcuts':
      return actions.openShortcuts();
    case 'lenvor':
      return actions.toggleLenvor();
  }
}
