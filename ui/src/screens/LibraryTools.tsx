import { translate } from '../i18n/i18n';
import { SourcesSection } from '../sources/Sources';
import { Button } from '../widgets/widgets';
import { openShotLists } from '../shotlists/ShotListWindow';
import { openRejectCleanup } from './FileUpkeep';
import { openScreen } from './TransferScreens';

/** The duplicate clips' view: reject every extra copy, compare the current clip's copies, clean up. */
export function DupesBar({ count, current }: { count: number; current: number | undefined }) {
  return (
    <div className="bilgi-seridi kopya-seridi">
      {count > 0 && (
        <Button variant="primary" onClick={() => openScreen('rejectDuplicates')}>
          {translate('kopyaele.dugme')}
        </Button>
      )}
      {current !== undefined && <Button onClick={() => openScreen('compareCopies', current)}>{translate('dupes.compare')}</Button>}
      <Button variant="ghost" onClick={() => openScreen('cleanup')}>
        {translate('temizlik.open')}
      </Button>
    </div>
  );
}

/** The side bar's scanned folders and the way to the camera manager. */
export function SidebarTools({ onRelist }: { onRelist(): void }) {
  return (
    <>
      <SourcesSection onRelist={onRelist} />
      <Button variant="ghost" className="kova" onClick={() => openScreen('cameras')}>
        {translate('cameras.title')}
      </Button>
      <Button variant="ghost" className="kova" onClick={openShotLists}>
        {translate('cekim.title')}
      </Button>
      <Button variant="ghost" className="kova" onClick={openRejectCleanup}>
        {translate('cleanup.open')}
      </Button>
    </>
  );
}
