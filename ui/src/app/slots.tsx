import { createContext, useContext, type ComponentType } from 'react';

/** The built-in feature whose plugin switch decides whether a slot's contents show. */
const COMPONENT_SLOTS = {
  'rapor.kurgu': 'link',
  'disa.kurgu': 'link',
  'disa.gelismis': 'link',
  'disa.agac': 'link',
  'lenvor.kunye': 'link',
  'masa.olcu': 'link',
  'iceaktar.ozet': 'recall',
  'kapanis.cop_secenek': 'recall',
  'kapanis.cop_not': 'recall',
  'eklentiler.eylem': 'proof',
} as const;

const HOOK_SLOTS = {
  'kapanis.cope_oncesi': 'recall',
  'disa.bitti': 'link',
} as const;

export type ComponentSlot = keyof typeof COMPONENT_SLOTS;
/** The clip desk's measure slot, named here where slot names are known not to be texts. */
export const DESK_MEASURE_SLOT: ComponentSlot = 'masa.olcu';
export type HookSlot = keyof typeof HOOK_SLOTS;
type SlotComponent = ComponentType<any>;
type SlotHook = (argument: unknown) => unknown;

const components = new Map<ComponentSlot, SlotComponent[]>();
const hooks = new Map<HookSlot, SlotHook[]>();

export function registerSlotComponent(slot: ComponentSlot, component: SlotComponent) {
  components.set(slot, [...(components.get(slot) ?? []), component]);
}

export function registerSlotHook(slot: HookSlot, hook: SlotHook) {
  hooks.set(slot, [...(hooks.get(slot) ?? []), hook]);
}

/** The enabled plugin ids, from the plugin catalogue's answer. */
export function enabledFeatures(catalogue: unknown): ReadonlySet<string> {
  if (!Array.isArray(catalogue)) return new Set();
  return new Set(catalogue.filter((e) => e && e.enabled === true && typeof e.id === 'string').map((e) => e.id as string));
}

export const EnabledFeatures = createContext<ReadonlySet<string>>(new Set());

/** Draws a slot's components, in registration order, while their feature is on. */
export function Slot({ name, ...props }: { name: ComponentSlot } & Record<string, unknown>) {
  const enabled = useContext(EnabledFeatures);
  if (!enabled.has(COMPONENT_SLOTS[name])) return null;
  return (
    <>
      {(components.get(name) ?? []).map((Component, i) => (
        <Component key={i} {...props} />
      ))}
    </>
  );
}

/** Runs a hook slot's functions in order while their feature is on; their answers in that order. */
export async function runSlotHooks(name: HookSlot, enabled: ReadonlySet<string>, argument: unknown): Promise<unknown[]> {
  if (!enabled.has(HOOK_SLOTS[name])) return [];
  const answers: unknown[] = [];
  for (const hook of hooks.get(name) ?? []) answers.push(await hook(argument));
  return answers;
}
