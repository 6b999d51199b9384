import { useContext, useEffect, useMemo, useRef, useState } from 'react';
import { errorText } from '../bridge/errors';
import { runQuietly } from '../bridge/flow';
import { useServices } from '../bridge/services';
import { formatNumber, translate } from '../i18n/i18n';
import { Dialog } from '../layers/Dialog';
import { formatBytes } from '../transfer/quickCopy';
import { shortPath } from '../transfer/halfDone';
import { sourceChecker } from '../transfer/SourceCheckDialog';
import { Button, DialogHeader } from '../widgets/widgets';
import {
  exportContext,
  idsAfterSourceCheck,
  offerLinkProject,
  readExportEnd,
  readPlan,
  TIMEOUT,
  withTimeout,
  type ExportEnd,
  type LinkProgram,
  type Plan,
} from './delivery';
import {
  applyProfile,
  cameraPreviewsDisabled,
  defaultRules,
  FOLDER_TOKENS,
  MODES,
  moveFolderToken,
  NAME_TOKENS,
  profileButtonText,
  profileLabel,
  readPreflight,
  readProfiles,
  readScopeCounts,
  rulesToSend,
  saveProfileArgs,
  SCOPES,
  toggleFolderToken,
  toggleNameToken,
  type Preflight,
  type Profile,
  type Rules,
  type Scope,
} from './exportRules';
import { ClosingSummaryBlock } from './ClosingSummaryBlock';
import { ClosingTrash } from './ClosingTrash';
import { closingIds, runClosingStep, type ClosingChoice } from './closingStep';
import { HandBack } from './HandBack';
import { EnabledFeatures, runSlotHooks, Slot } from '../app/slots';
// registers the memory copies of the closing step
import '../plugins/RecallMemories';
import './export.css';

export const EXPORT_END_EVENT = 'disa-aktarma-bitti';
const PREVIEW_WAIT_MS = 300;
const PREFLIGHT_LIMIT_MS = 10_000;
const LINK_PROGRAMS: LinkProgram[] = ['fcp', 'resolve', 'premiere'];

type Check = { tur: 'yok' } | { tur: 'bekliyor' } | { tur: 'hazir'; preflight: Preflight } | { tur: 'hata'; text: string };
type Run = { tur: 'yok' } | { tur: 'suruyor'; text: string } | { tur: 'bitti'; end: ExportEnd } | { tur: 'hata'; text: string };

/**
 * Hands every finished delivery that asked for an editing application to the
 * project dialog, also when the layer was closed while the export ran.
 */
export function ExportEndHost() {
  const services = useServices();
  const enabled = useContext(EnabledFeatures);
  const features = useRef(enabled);
  features.current = enabled;
  useEffect(
    () =>
      services.dinle(EXPORT_END_EVENT, (payload) => {
        const end = readExportEnd(payload);
        if (end) offerLinkProject(end);
        void runClosingStep(services, payload, features.current);
        // the editing-application link's own follow-up of a delivery
        void runSlotHooks('disa.bitti', features.current, payload).catch(() => {});
      }),
    [services],
  );
  return null;
}

/** Ctrl+E's layer: choose the clips, lay out the delivery, check the target and start it. */
export function ExportLayer({ onKapat, onRelist }: { onKapat(): void; onRelist(): void }) {
  const services = useServices();
  const [counts, setCounts] = useState<Partial<Record<Scope, number>>>({});
  const [scopes, setScopes] = useState<Scope[]>(['folders']);
  const [ids, setIds] = useState<number[] | null>(null);
  const [rules, setRules] = useState<Rules>(() => defaultRules());
  const [profiles, setProfiles] = useState<Profile[]>([]);
  const [presetName, setPresetName] = useState<string | null>(null);
  const [profileName, setProfileName] = useState('');
  const [dest, setDest] = useState<string | null>(null);
  const [backupOn, setBackupOn] = useState(false);
  const [dest2, setDest2] = useState<string | null>(null);
  const [program, setProgram] = useState<LinkProgram | null>(null);
  const [plan, setPlan] = useState<Plan | null>(null);
  const [check, setCheck] = useState<Check>({ tur: 'yok' });
  const [run, setRun] = useState<Run>({ tur: 'yok' });
  const [error, setError] = useState<string | null>(null);
  const [lastDelivery, setLastDelivery] = useState<string | null>(null);
  const [closing, setClosing] = useState<ClosingChoice>({ cop: false, ani: false });
  const previewGen = useRef(0);
  const checkGen = useRef(0);
  const hasPreview = useRef(false);

  const loadProfiles = () =>
    services.invoke<unknown>('list_profiles').then(
      (raw) => setProfiles(readProfiles(raw)),
      (e) => setError(errorText(e)),
    );

  useEffect(() => {
    services.invoke<unknown>('export_scope_counts').then(
      (raw) => setCounts(readScopeCounts(raw)),
      (e) => setError(errorText(e)),
    );
    services.invoke<unknown>('link_ayar_oku').then(
      (v) => setProgram(LINK_PROGRAMS.includes(v as LinkProgram) ? (v as LinkProgram) : null),
      () => undefined,
    );
    void loadProfiles();
    const stop = services.dinle(EXPORT_END_EVENT, (payload) => {
      const end = readExportEnd(payload);
      if (!end) return;
      setRun({ tur: 'bitti', end });
      onRelist();
      services.invoke<unknown>('recent_exports').then(
        (raw) => {
          const first = Array.isArray(raw) ? (raw[0] as { hedef?: unknown } | undefined) : undefined;
          if (first && typeof first.hedef === 'string') setLastDelivery(first.hedef);
        },
        () => undefined,
      );
    });
    return stop;
  }, [services]);

  useEffect(() => {
    let live = true;
    setIds(null);
    services.invoke<unknown>('all_export_ids', { kapsam: scopes }).then(
      (raw) => live && setIds(Array.isArray(raw) ? raw.filter((n): n is number => Number.isInteger(n)) : []),
      (e) => live && setError(errorText(e)),
    );
    return () => {
      live = false;
    };
  }, [services, scopes]);

  const sent = useMemo(() => rulesToSend(rules, scopes), [rules, scopes]);
  const inputs = JSON.stringify({ ids, sent, dest, dest2: backupOn && rules.mode === 'copy' ? dest2 : null });

  // The preview: at once the first time, then once the user pauses; only the newest answer counts.
  useEffect(() => {
    if (ids === null) return;
    const mine = ++previewGen.current;
    const send = () =>
      services.invoke<unknown>('export_preview', { ids, rules: sent, dest }).then(
        (raw) => {
          if (mine !== previewGen.current) return;
          hasPreview.current = true;
          setPlan(readPlan(raw));
          setError(null);
        },
        (e) => mine === previewGen.current && setError(errorText(e)),
      );
    if (!hasPreview.current) {
      void send();
      return;
    }
    const timer = setTimeout(send, PREVIEW_WAIT_MS);
    return () => clearTimeout(timer);
  }, [inputs]);

  // The destination checks on every change, given up after ten seconds.
  useEffect(() => {
    if (ids === null || !dest) {
      setCheck({ tur: 'yok' });
      return;
    }
    const mine = ++checkGen.current;
    setCheck({ tur: 'bekliyor' });
    const backup = backupOn && rules.mode === 'copy' ? dest2 : null;
    withTimeout(
      services.invoke<unknown>('export_preflight', { ids, rules: sent, dest, dest2: backup, profile: profileLabel(rules) }),
      PREFLIGHT_LIMIT_MS,
    ).then(
      (raw) => mine === checkGen.current && setCheck({ tur: 'hazir', preflight: readPreflight(raw) }),
      (e) => mine === checkGen.current && setCheck({ tur: 'hata', text: e === TIMEOUT ? translate('export.timeout') : errorText(e) }),
    );
  }, [inputs]);

  const choose = async (which: 'dest' | 'dest2') => {
    const chosen = await services
      .invoke<unknown>('plugin:dialog|open', {
        options: { directory: true, multiple: false, title: translate(which === 'dest' ? 'export.choose_dest' : 'export.choose_backup') },
      })
      .catch((e) => {
        setError(errorText(e));
        return null;
      });
    const folder = Array.isArray(chosen) ? chosen[0] : chosen;
    if (typeof folder !== 'string' || folder === '') return;
    (which === 'dest' ? setDest : setDest2)(folder);
  };

  const pickScope = (s: Scope) =>
    setScopes((now) => {
      if (s === 'all') return ['all'];
      const rest = now.filter((x) => x !== 'all');
      const next = rest.includes(s) ? rest.filter((x) => x !== s) : [...rest, s];
      return next.length === 0 ? ['folders'] : next;
    });

  const edit = (change: Partial<Rules>) => setRules((r) => ({ ...r, ...change }));
  const blocks = check.tur === 'hazir' ? check.preflight.engeller : [];
  const canStart =
    !!dest && !!ids && ids.length > 0 && check.tur === 'hazir' && blocks.length === 0 && run.tur !== 'suruyor' && !plan?.yan_dosya_hatasi;

  const start = async () => {
    if (!dest || !ids) return;
    let onay;
    try {
      onay = await sourceChecker.kontrolEt({ tur: 'export', ids, tasima: rules.mode === 'move' });
    } catch (e) {
      setRun({ tur: 'hata', text: errorText(e) });
      return;
    }
    if (!onay) return;
    const chosen = idsAfterSourceCheck(ids, plan, onay.atlanan_yollar);
    const kapanisIdleri = await closingIds(services, closing);
    const backup = backupOn && rules.mode === 'copy' ? dest2 : null;
    const label = profileLabel(rules);
    setRun({
      tur: 'suruyor',
      text: translate('export.started_in_makine', {
        route: `${label} → ${shortPath(dest)}`,
        count: formatNumber(plan?.klip_sayisi ?? chosen.length),
        size: formatBytes(plan?.total_bytes ?? 0),
      }),
    });
    services
      .invoke<unknown>('export_apply', {
        ids: chosen,
        rules: sent,
        dest,
        dest2: backup,
        profile: label,
        baglam: { ...exportContext(chosen, dest, rules.mode, label, program), kapanis: closing.cop ? closing : null, kapanisIdleri },
        kaynakOnayi: onay,
      })
      .then(
        (answer) => {
          if (answer && typeof answer === 'object' && typeof (answer as { kopan_birim?: unknown }).kopan_birim === 'string') onRelist();
        },
        (e) => setRun({ tur: 'hata', text: errorText(e) }),
      );
  };

  const saveProfile = async () => {
    if (profileName.trim() === '') return;
    try {
      await services.invoke('save_profile', saveProfileArgs(profileName, rules));
      setPresetName(profileName.trim());
      setProfileName('');
    } catch (e) {
      setError(errorText(e));
    }
    void loadProfiles();
  };
  const deleteProfile = async (p: Profile) => {
    try {
      await services.invoke('delete_profile', { id: p.id });
    } catch (e) {
      setError(errorText(e));
    }
    void loadProfiles();
  };

  return (
    <Dialog onKapat={onKapat} baslikId="disa-baslik" sinif="disa-katman">
      <DialogHeader id="disa-baslik" title={translate('export.title')} onClose={onKapat} />
      <ClosingSummaryBlock />
      <ClosingTrash value={closing} onChange={setClosing} />
      <HandBack count={counts.teslim ?? 0} onDone={onRelist} />
      <div className="disa-govde">
        <section className="disa-ayarlar" aria-label={translate('export.settings')}>
          <div className="disa-kapsamlar" role="group" aria-label={translate('export.scope')}>
            {SCOPES.map((s) => (
              <Button key={s} data-kapsam={s} ariaPressed={scopes.includes(s)} onClick={() => pickScope(s)}>
                {translate(`export.scope.${s}`)} <span className="soluk">{formatNumber(counts[s] ?? 0)}</span>
              </Button>
            ))}
          </div>

          <details className="disa-profiller">
            <summary>{profileButtonText(profiles, presetName, rules)}</summary>
            <ul>
              {profiles.map((p) => (
                <li key={p.id}>
                  <Button
                    variant="ghost"
                    onClick={() => {
                      setRules((r) => applyProfile(r, p));
                      setPresetName(p.name);
                    }}
                  >
                    {p.name}
                  </Button>
                  <Button
                    variant="ghost"
                    ariaLabel={translate('export.profile.delete', { name: p.name })}
                    onClick={() => void deleteProfile(p)}
                  >
                    ×
                  </Button>
                </li>
              ))}
            </ul>
            <label className="disa-alan">
              {translate('export.profile.name')}
              <input value={profileName} onChange={(e) => setProfileName(e.target.value)} />
            </label>
            <Button
              disabledReason={profileName.trim() === '' ? translate('export.profile.name_needed') : undefined}
              onClick={() => void saveProfile()}
            >
              {translate('export.profile.save')}
            </Button>
          </details>

          <label className="disa-alan">
            {translate('export.prefix')}
            <input value={rules.prefix} onChange={(e) => edit({ prefix: e.target.value })} />
          </label>

          <div className="disa-alan" role="group" aria-label={translate('export.folders')}>
            <span>{translate('export.folders')}</span>
            <ol className="disa-katmanlar">
              {rules.folder_tokens.map((t, i) => (
                <li key={`${t}-${i}`}>
                  <code>{t}</code>
                  <Button
                    variant="ghost"
                    ariaLabel={translate('export.token.up', { token: t })}
                    disabled={i === 0}
                    onClick={() => edit({ folder_tokens: moveFolderToken(rules.folder_tokens, i, -1) })}
                  >
                    ↑
                  </Button>
                  <Button
                    variant="ghost"
                    ariaLabel={translate('export.token.down', { token: t })}
                    disabled={i === rules.folder_tokens.length - 1}
                    onClick={() => edit({ folder_tokens: moveFolderToken(rules.folder_tokens, i, 1) })}
                  >
                    ↓
                  </Button>
                </li>
              ))}
            </ol>
            <div className="disa-cipler">
              {FOLDER_TOKENS.map((t) => (
                <Button
                  key={t}
                  variant="ghost"
                  data-klasor-cip={t}
                  ariaPressed={rules.folder_tokens.includes(t)}
                  onClick={() => edit({ folder_tokens: toggleFolderToken(rules.folder_tokens, t) })}
                >
                  {t}
                </Button>
              ))}
            </div>
          </div>

          <label className="disa-alan">
            {translate('export.name_template')}
            <input value={rules.name_template} onChange={(e) => edit({ name_template: e.target.value })} />
          </label>
          <div className="disa-cipler" role="group" aria-label={translate('export.name_tokens')}>
            {NAME_TOKENS.map((t) => (
              <Button
                key={t}
                variant="ghost"
                data-ad-cip={t}
                ariaPressed={rules.name_template.includes(t)}
                onClick={() => edit({ name_template: toggleNameToken(rules.name_template, t) })}
              >
                {t}
              </Button>
            ))}
          </div>

          <fieldset className="disa-alan">
            <legend>{translate('export.mode')}</legend>
            {MODES.map((m) => (
              <label key={m} className="disa-secim">
                <input type="radio" name="disa-kip" value={m} checked={rules.mode === m} onChange={() => edit({ mode: m })} />
                {translate(`export.mode.${m}`)}
              </label>
            ))}
          </fieldset>

          <label className="disa-secim">
            <input type="checkbox" checked={rules.yan_dosyalari_getir} onChange={(e) => edit({ yan_dosyalari_getir: e.target.checked })} />
            {translate('export.sidecar_folders')}
          </label>
          <label className="disa-secim">
            <input
              type="checkbox"
              disabled={cameraPreviewsDisabled(rules)}
              checked={!cameraPreviewsDisabled(rules) && rules.kamera_onizlemeleri}
              onChange={(e) => edit({ kamera_onizlemeleri: e.target.checked })}
            />
            {translate('export.camera_previews')}
          </label>

          <div className="disa-hedef">
            <Button data-eylem="hedef-sec" onClick={() => void choose('dest')}>
              {translate('export.choose_dest')}
            </Button>
            <span className="soluk">{dest ?? translate('export.no_dest')}</span>
          </div>
          {rules.mode === 'copy' && (
            <div className="disa-hedef">
              <label className="disa-secim">
                <input type="checkbox" checked={backupOn} onChange={(e) => setBackupOn(e.target.checked)} />
                {translate('export.backup')}
              </label>
              {backupOn && (
                <>
                  <Button onClick={() => void choose('dest2')}>{translate('export.choose_backup')}</Button>
                  <span className="soluk">{dest2 ?? translate('export.no_dest')}</span>
                </>
              )}
            </div>
          )}
          <label className="disa-alan">
            {translate('export.link_program')}
            <select value={program ?? ''} onChange={(e) => setProgram((e.target.value || null) as LinkProgram | null)}>
              <option value="">{translate('export.link_none')}</option>
              {LINK_PROGRAMS.map((p) => (
                <option key={p} value={p}>
                  {translate(`link.program.${p}`)}
                </option>
              ))}
            </select>
          </label>
          <Slot name="disa.kurgu" program={program} rules={rules} />
          <Slot name="disa.gelismis" rules={rules} onRules={edit} />
        </section>

        <section className="disa-onizleme" aria-label={translate('export.preview')}>
          {error && (
            <p role="alert" className="hata">
              {error}
            </p>
          )}
          <Checks check={check} />
          {plan && <PlanView plan={plan} />}
          {plan && <Slot name="disa.agac" plan={plan} />}
          <RunView
            run={run}
            lastDelivery={lastDelivery}
            onReveal={(path) => runQuietly(() => services.invoke('reveal_in_folder', { path }))}
          />
          <div className="disa-eylemler">
            <Button variant="primary" data-eylem="disa-aktar" disabled={!canStart} onClick={() => void start()}>
              {translate('export.start')}
            </Button>
          </div>
        </section>
      </div>
    </Dialog>
  );
}

function Checks({ check }: { check: Check }) {
  if (check.tur === 'yok') return null;
  if (check.tur === 'bekliyor')
    return (
      <p className="soluk" role="status">
        {translate('export.checking')}
      </p>
    );
  if (check.tur === 'hata')
    return (
      <p role="alert" className="hata disa-kontrol">
        {check.text}
      </p>
    );
  const p = check.preflight;
  return (
    <ul className="disa-engeller">
      {p.engeller.map((code) => (
        <li key={code} className="hata" data-engel={code}>
          {translate(`engel.${code}`, { gerekli: formatBytes(p.gerekli), bos: formatBytes(p.bos ?? 0) })}
        </li>
      ))}
      {!p.tam_indirme && <li className="soluk">{translate('export.note.tam_indirme')}</li>}
      {p.paylasimli && <li className="soluk">{translate('export.note.paylasimli')}</li>}
    </ul>
  );
}

function PlanView({ plan }: { plan: Plan }) {
  return (
    <div className="disa-plan">
      <p>
        {translate('export.plan_totals', {
          count: formatNumber(plan.klip_sayisi),
          size: formatBytes(plan.total_bytes),
          folder: plan.proje_klasoru,
        })}
      </p>
      {plan.duplicates.length > 0 && (
        <p className="soluk">{translate('export.plan_duplicates', { count: formatNumber(plan.duplicates.length) })}</p>
      )}
      {plan.ulasilamayan.length > 0 && (
        <p className="soluk">
          {translate('export.plan_unreachable', {
            count: formatNumber(plan.ulasilamayan.length),
            volumes: plan.ulasilamayan_birimler.join(', '),
          })}
        </p>
      )}
      {plan.kaynakta_kalacak > 0 && (
        <p className="soluk">{translate('export.plan_stay', { count: formatNumber(plan.kaynakta_kalacak) })}</p>
      )}
      {plan.yan_dosya_hatasi && (
        <p role="alert" className="hata">
          {plan.yan_dosya_hatasi}
        </p>
      )}
      <table>
        <tbody>
          {plan.items.slice(0, 200).map((item, i) => (
            <tr key={`${item.file_id}-${i}`} data-plan-ad={item.new_name}>
              <td className="soluk">{item.dir === '' ? '.' : item.dir}</td>
              <td>{item.new_name}</td>
              <td className="soluk">{formatBytes(item.size)}</td>
            </tr>
          ))}
        </tbody>
      </table>
    </div>
  );
}

function RunView({ run, lastDelivery, onReveal }: { run: Run; lastDelivery: string | null; onReveal(path: string): void }) {
  if (run.tur === 'yok') return null;
  if (run.tur === 'suruyor')
    return (
      <p role="status" className="disa-suruyor">
        {run.text}
      </p>
    );
  if (run.tur === 'hata')
    return (
      <p role="alert" className="hata">
        {run.text}
      </p>
    );
  const s = run.end.sonuc;
  const n = (k: string) => formatNumber(typeof s[k] === 'number' ? (s[k] as number) : 0);
  return (
    <div className="disa-sonuc" data-sonuc="export_apply" role="status">
      <p>{translate(run.end.durum === 'tamamlandi' ? 'export.result.done' : 'export.result.left')}</p>
      <p>{translate('export.result.counts', { moved: n('moved'), verified: n('verified'), skipped: n('skipped'), failed: n('failed') })}</p>
      {lastDelivery && (
        <Button variant="baglanti" onClick={() => onReveal(lastDelivery)}>
          {translate('export.result.reveal', { folder: shortPath(lastDelivery) })}
        </Button>
      )}
      <Slot name="rapor.kurgu" end={run.end} />
    </div>
  );
}
