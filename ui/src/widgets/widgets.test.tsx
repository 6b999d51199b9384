import { act, cleanup, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ServicesContext, type PageServices } from '../bridge/services';
import { initLanguage } from '../i18n/i18n';
import { Announcer, duyur } from '../layers/announcer';
import { ErrorRegion } from '../layers/ErrorRegion';
import { Button, DialogHeader, ErrorLine, ProgressCard, remainingText, stepSentenceKey } from './widgets';

beforeEach(() => initLanguage({ getItem: () => 'en' }, 'en'));
afterEach(cleanup);

describe('progress card', () => {
  it.each([
    ['dogrulama', 'ilerleme.cumle.dogrulama'],
    ['okuma', 'ilerleme.cumle.karsilastir'],
    ['something_new', 'ilerleme.cumle.kopya'],
    [undefined, 'ilerleme.cumle.kopya'],
  ])('step %s reads as %s', (step, key) => {
    expect(stepSentenceKey(step)).toBe(key);
  });

  it.each([
    ['not running', false, 0.5, 100, null],
    ['unknown time near the end', true, 0.995, null, null],
    ['unknown time', true, 0.4, null, 'Estimating time…'],
    ['under a minute', true, 0.4, 59, 'Less than a minute left'],
    ['minutes, rounded', true, 0.4, 150, '3 min left'],
    ['at least one minute', true, 0.4, 60, '1 min left'],
  ])('remaining time: %s', (_n, running, ratio, seconds, text) => {
    expect(remainingText(running, ratio, seconds)).toBe(text);
  });

  it('floors and clamps the percent', () => {
    render(<ProgressCard ad="Card A" oran={1.7} calisiyor adim="disk" />);
    expect((screen.getByRole('progressbar') as HTMLProgressElement).value).toBe(100);
    cleanup();
    render(<ProgressCard ad="Card A" oran={0.999} calisiyor adim="disk" />);
    expect(screen.getByText('99%')).toBeTruthy();
    expect(screen.getByRole('progressbar').getAttribute('aria-valuetext')).toBe('Writing to disk');
  });
});

describe('Button', () => {
  it('a reason disables it and becomes its tooltip', () => {
    const click = vi.fn();
    render(
      <Button variant="yikici" disabledReason="Not now" onClick={click}>
        Go
      </Button>,
    );
    const button = screen.getByRole('button', { name: 'Go' }) as HTMLButtonElement;
    expect(button.disabled).toBe(true);
    expect(button.className).toBe('danger');
    expect(button.getAttribute('data-ipucu')).toBe('Not now');
    expect(button.getAttribute('aria-description')).toBe('Not now');
    button.click();
    expect(click).not.toHaveBeenCalled();
  });
});

describe('announcer', () => {
  it('says the same text twice, and ignores an empty one', async () => {
    vi.useFakeTimers();
    render(<Announcer />);
    const polite = screen.getByRole('status');
    duyur('  Saved  ');
    await act(() => vi.advanceTimersByTimeAsync(60));
    expect(polite.textContent).toBe('Saved');
    duyur('Saved');
    expect(polite.textContent).toBe('');
    await act(() => vi.advanceTimersByTimeAsync(60));
    expect(polite.textContent).toBe('Saved');
    duyur('   ');
    expect(polite.textContent).toBe('Saved');
    duyur('Disk full', 'acil');
    await act(() => vi.advanceTimersByTimeAsync(60));
    expect(screen.getByRole('alert').textContent).toBe('Disk full');
    vi.useRealTimers();
  });
});

describe('error region', () => {
  function Boom({ fail }: { fail: boolean }): null {
    if (fail) throw new Error('x'.repeat(5000));
    return null;
  }

  it('keeps a drawing failure inside, reports it and recovers when its key changes', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const invoke = vi.fn(() => Promise.reject(new Error('ignored')));
    const services = { invoke, dinle: vi.fn(), kopyala: vi.fn() } as unknown as PageServices;
    let setKey!: (k: string) => void;
    let setFail!: (f: boolean) => void;
    function Page() {
      const [key, k] = useState('a');
      const [fail, f] = useState(true);
      setKey = k;
      setFail = f;
      return (
        <ServicesContext.Provider value={services}>
          <p>outside</p>
          <ErrorRegion bolge="ızgara" tazele={key}>
            <Boom fail={fail} />
            <p>grid</p>
          </ErrorRegion>
        </ServicesContext.Provider>
      );
    }
    render(<Page />);
    expect(screen.getByText('outside')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toContain("couldn't be shown");
    expect(invoke).toHaveBeenCalledTimes(1);
    const [command, args] = invoke.mock.calls[0] as unknown as [string, { bolge: string; mesaj: string; yigin: string }];
    expect(command).toBe('on_yuz_cokmesi');
    expect(args.bolge).toBe('ızgara');
    expect(args.yigin.length).toBe(4000);
    act(() => setFail(false));
    expect(screen.queryByText('grid')).toBeNull();
    act(() => setKey('b'));
    expect(screen.getByText('grid')).toBeTruthy();
    vi.restoreAllMocks();
  });
});

describe('dialog header and error line', () => {
  it('names the dialog and closes it only when it may be closed', () => {
    const onClose = vi.fn();
    const { container } = render(
      <DialogHeader id="deneme-baslik" title="Jobs" onClose={onClose} before={<span className="rozet">!</span>}>
        <span className="sayac">2 / 5</span>
      </DialogHeader>,
    );
    const header = container.querySelector('header.pencere-baslik')!;
    expect([...header.children].map((child) => child.tagName + '.' + child.className)).toEqual([
      'SPAN.rozet',
      'H2.',
      'SPAN.sayac',
      'BUTTON.kapat-dugmesi',
    ]);
    expect(header.querySelector('h2')!.id).toBe('deneme-baslik');
    screen.getByRole('button', { name: 'Close window' }).click();
    expect(onClose).toHaveBeenCalledTimes(1);
    cleanup();
    const closed = render(<DialogHeader title="Busy" level="h3" />);
    expect(closed.container.querySelector('header.pencere-baslik > h3')!.textContent).toBe('Busy');
    expect(closed.container.querySelector('button')).toBeNull();
  });

  it('tells what went wrong as an alert, in a paragraph or inline', () => {
    render(
      <>
        <ErrorLine>Disk full</ErrorLine>
        <ErrorLine as="span">Not found</ErrorLine>
      </>,
    );
    const alerts = screen.getAllByRole('alert');
    expect(alerts.map((a) => [a.tagName, a.className, a.textContent])).toEqual([
      ['P', 'hata-metni', 'Disk full'],
      ['SPAN', 'hata-metni', 'Not found'],
    ]);
  });
});
