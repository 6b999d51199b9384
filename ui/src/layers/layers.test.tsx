import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { initLanguage } from '../i18n/i18n';
import { Confirm, Dialog } from './Dialog';
import { Floating } from './hooks';
import { anyWindowOpen, layerCount } from './stack';

beforeEach(() => initLanguage({ getItem: () => 'en' }, 'en'));
afterEach(cleanup);

function Screen() {
  const [settings, setSettings] = useState(false);
  const [exp, setExport] = useState(false);
  const [pop, setPop] = useState(false);
  const [menu, setMenu] = useState(false);
  return (
    <div>
      <button onClick={() => setPop(true)}>open pop</button>
      <button onClick={() => setSettings(true)}>open settings</button>
      {pop && (
        <Floating onKapat={() => setPop(false)}>
          <p>pop body</p>
          <button onClick={() => setMenu(true)}>open menu</button>
          {menu && (
            <Floating onKapat={() => setMenu(false)}>
              <p>menu body</p>
            </Floating>
          )}
        </Floating>
      )}
      {settings && (
        <Dialog baslik="settings" onKapat={() => setSettings(false)}>
          <button onClick={() => setExport(true)}>open export</button>
          {exp && (
            <Dialog baslik="export" onKapat={() => setExport(false)}>
              <p>export body</p>
            </Dialog>
          )}
        </Dialog>
      )}
    </div>
  );
}

const escape = () => fireEvent.keyDown(window, { key: 'Escape' });
const overlayOf = (name: string) => screen.getByRole('dialog', { name }).parentElement!;

describe('layer manager', () => {
  it('a window opened inside another hides it until it closes', () => {
    render(<Screen />);
    fireEvent.click(screen.getByText('open settings'));
    fireEvent.click(screen.getByText('open export'));
    expect(overlayOf('settings').className).toContain('pencere-gizli');
    expect(overlayOf('export').className).not.toContain('pencere-gizli');
    escape();
    expect(screen.queryByText('export body')).toBeNull();
    expect(overlayOf('settings').className).not.toContain('pencere-gizli');
    escape();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(layerCount()).toBe(0);
  });

  it('opening a window closes an unrelated pop-over', () => {
    render(<Screen />);
    fireEvent.click(screen.getByText('open pop'));
    expect(screen.getByText('pop body')).toBeTruthy();
    expect(anyWindowOpen()).toBe(false);
    fireEvent.click(screen.getByText('open settings'));
    expect(screen.queryByText('pop body')).toBeNull();
    expect(anyWindowOpen()).toBe(true);
  });

  it('Escape with a menu open inside a pop-over closes only the menu', () => {
    render(<Screen />);
    fireEvent.click(screen.getByText('open pop'));
    fireEvent.click(screen.getByText('open menu'));
    escape();
    expect(screen.queryByText('menu body')).toBeNull();
    expect(screen.getByText('pop body')).toBeTruthy();
  });

  it('a press outside closes a pop-over, but not while a menu it opened is on top', () => {
    render(<Screen />);
    fireEvent.click(screen.getByText('open pop'));
    fireEvent.pointerDown(screen.getByText('pop body'));
    expect(screen.getByText('pop body')).toBeTruthy();
    fireEvent.click(screen.getByText('open menu'));
    fireEvent.pointerDown(screen.getByText('menu body'));
    expect(screen.getByText('menu body')).toBeTruthy();
    expect(screen.getByText('pop body')).toBeTruthy();
    fireEvent.pointerDown(document.body);
    expect(screen.queryByText('menu body')).toBeNull();
  });

  it('an auto-repeated Escape closes nothing', () => {
    render(<Screen />);
    fireEvent.click(screen.getByText('open settings'));
    fireEvent.keyDown(window, { key: 'Escape', repeat: true });
    expect(screen.getByRole('dialog', { name: 'settings' })).toBeTruthy();
  });
});

describe('Confirm', () => {
  function Asking({ action }: { action(): Promise<void> }) {
    const [open, setOpen] = useState(true);
    return open ? <Confirm baslik="Delete?" onayEtiketi="Delete" yikici onOnay={action} onVazgec={() => setOpen(false)} /> : <p>closed</p>;
  }

  it('a two-second action ignores Escape and a double press runs it once', async () => {
    vi.useFakeTimers();
    const action = vi.fn(() => new Promise<void>((r) => setTimeout(r, 2000)));
    render(<Asking action={action} />);
    expect(document.activeElement?.textContent).toBe('Cancel');
    const confirm = screen.getByText('Delete');
    expect(confirm.className).toBe('tehlikeli');
    fireEvent.click(confirm);
    fireEvent.click(confirm);
    escape();
    await act(() => vi.advanceTimersByTimeAsync(1000));
    escape();
    expect(action).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('alertdialog')).toBeTruthy();
    expect(confirm.getAttribute('aria-busy')).toBe('true');
    expect((screen.getByText('Cancel') as HTMLButtonElement).disabled).toBe(true);
    await act(() => vi.advanceTimersByTimeAsync(1000));
    escape();
    expect(screen.getByText('closed')).toBeTruthy();
    vi.useRealTimers();
  });
});
