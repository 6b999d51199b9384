import { useEffect, useState } from 'react';
import { realServices, type PageServices } from '../bridge/services';
import { translate } from '../i18n/i18n';
import { Confirm } from '../layers/Dialog';
import { SourceChecker, type SourceQuestion, type SourceReport } from './sourceCheck';

let attached: PageServices = realServices;

/** The page's one source checker; the host below gives it the services of the page. */
export const sourceChecker = new SourceChecker(() => attached);

function warningKey(word: string): string {
  return word === 'icloud' ? 'trash.cloud_icloud' : 'trash.cloud_other';
}

/** What the dialog says for a report: main text, warnings, button and its state. */
export function dialogTexts(report: SourceReport) {
  const cloudOnly = report.bulutta.length > 0;
  const warnings = report.bulutlar.map(warningKey);
  return {
    main: cloudOnly ? translate('transfer.cloud_only', { count: report.bulutta.length }) : translate(warnings[0] ?? 'trash.cloud_other'),
    warnings: (cloudOnly ? warnings : warnings.slice(1)).map((key) => translate(key)),
    confirm: translate(cloudOnly ? 'transfer.cloud_skip' : 'export.mode.move'),
    destructive: report.tasima_onayi.length > 0,
    disabled: cloudOnly && report.yerel_sayisi === 0,
  };
}

export function SourceCheckHost({ services }: { services: PageServices }) {
  const [question, setQuestion] = useState<SourceQuestion | null>(sourceChecker.current());
  useEffect(() => {
    attached = services;
  }, [services]);
  useEffect(() => sourceChecker.subscribe(setQuestion), []);
  if (!question) return null;
  const t = dialogTexts(question.report);
  return (
    <Confirm
      baslik={translate('transfer.cloud_title')}
      aciklama={t.main}
      onayEtiketi={t.confirm}
      yikici={t.destructive}
      onayKapali={t.disabled}
      onVazgec={() => question.answer(false)}
      onOnay={() => question.answer(true)}
    >
      {t.warnings.map((text, i) => (
        <p key={i} className="onay-uyari">
          {text}
        </p>
      ))}
    </Confirm>
  );
}
