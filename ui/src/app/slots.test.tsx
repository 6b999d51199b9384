import { cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it } from 'vitest';
import { EnabledFeatures, Slot, enabledFeatures, registerSlotComponent, registerSlotHook, runSlotHooks } from './slots';

afterEach(cleanup);

registerSlotComponent('disa.gelismis', ({ n }: { n: number }) => <p>first {n}</p>);
registerSlotComponent('disa.gelismis', () => <p>second</p>);
registerSlotHook('kapanis.cope_oncesi', (ids) => (ids as number[]).filter((id) => id > 2));

describe('plugin slots', () => {
  const catalogue = [{ id: 'link', enabled: true }, { id: 'recall', enabled: false }, { id: 'proof' }];

  it('reads the enabled set from the catalogue', () => {
    expect([...enabledFeatures(catalogue)]).toEqual(['link']);
    expect(enabledFeatures('broken').size).toBe(0);
  });

  it('draws a slot only while its feature is on, in registration order', () => {
    const { container, rerender } = render(
      <EnabledFeatures.Provider value={enabledFeatures(catalogue)}>
        <Slot name="disa.gelismis" n={3} />
      </EnabledFeatures.Provider>,
    );
    expect(container.textContent).toBe('first 3second');
    rerender(
      <EnabledFeatures.Provider value={new Set(['recall'])}>
        <Slot name="disa.gelismis" n={3} />
      </EnabledFeatures.Provider>,
    );
    expect(screen.queryByText('second')).toBeNull();
  });

  it('runs hooks only for an enabled feature', async () => {
    expect(await runSlotHooks('kapanis.cope_oncesi', new Set(['recall']), [1, 2, 3, 4])).toEqual([[3, 4]]);
    expect(await runSlotHooks('kapanis.cope_oncesi', new Set(['link']), [1, 2, 3, 4])).toEqual([]);
  });
});
