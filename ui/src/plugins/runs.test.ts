import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { setLanguage } from '../i18n/i18n';
import { readRecallOffer, recallGroupsText } from './recall';
import { appliedSummary } from './RunDialog';
import { chosenItems, groupByClip, readHistory, readRunResult, runIds, runTargets, wantedKinds, PROPOSAL_KINDS } from './runs';

beforeEach(() => setLanguage('en'));
afterEach(() => setLanguage('en'));

const ANSWER = {
  message: null,
  clips: 2,
  tags: 0,
  collections: 0,
  notes: 0,
  ratings: 0,
  titles: 0,
  findings: 0,
  run_id: null,
  proposals: [
    { clip: 7, name: 'A001.mov', kind: 'tag', value: 'beach', kanit: 'sand 0.91' },
    { clip: 9, name: 'A002.mov', kind: 'title', value: 'Sunset', previous: 'Untitled', kanit: null },
    { clip: 7, name: 'A001.mov', kind: 'rating', value: '4' },
    { clip: 'x', name: 'bad', kind: 'tag', value: 'y' },
  ],
  issues: [{ clip: 3, name: 'A003.mov', message: 'kare okunamadı' }],
  cancelled: false,
  cikti_dizini: '/data/eklenti-ciktilari/demo/1',
};

describe('a run answer', () => {
  it('groups the proposals by clip in first-seen order, keeping their places', () => {
    const result = readRunResult(ANSWER);
    expect(groupByClip(result.proposals).map((g) => [g.clip, g.name, g.items.map((i) => i.index)])).toEqual([
      [7, 'A001.mov', [0, 2]],
      [9, 'A002.mov', [1]],
    ]);
    expect(result.issues).toEqual([{ clip: 3, name: 'A003.mov', message: 'kare okunamadı' }]);
    expect(result.outputFolder).toBe('/data/eklenti-ciktilari/demo/1');
  });

  it.each([
    ['one chosen', [1], [{ clip: 9, name: 'A002.mov', kind: 'title', value: 'Sunset', previous: 'Untitled', kanit: null }]],
    [
      'two, in the answer order whatever the click order',
      [2, 0],
      [
        { clip: 7, name: 'A001.mov', kind: 'tag', value: 'beach', kanit: 'sand 0.91' },
        { clip: 7, name: 'A001.mov', kind: 'rating', value: '4' },
      ],
    ],
    ['none', [], []],
    ['an index past the end', [5], []],
  ])('sends exactly the chosen items: %s', (_name, chosen, expected) => {
    const items = chosenItems(readRunResult(ANSWER).proposals, new Set(chosen));
    // JSON as the bridge sends it: absent members stay absent
    expect(JSON.parse(JSON.stringify(items))).toEqual(expected);
  });

  it('tells what an application wrote, or that nothing changed', () => {
    expect(appliedSummary(readRunResult({ ...ANSWER, clips: 2, tags: 1, ratings: 3, proposals: [] }))).toBe(
      'Applied: 1 tag, 3 ratings (clips: 2). You can undo it from the plugin history.',
    );
    expect(appliedSummary(readRunResult({ clips: 2 }))).toBe('Nothing changed: the clips already carried these proposals.');
  });
});

describe('starting a run', () => {
  it.each([
    [[], 0, []],
    [[], 2, ['selection']],
    [['clip'], 1, ['selection']],
    [['clip'], 2, []],
    [['selected'], 1, ['selection']],
    [['selected', 'archive'], 3, ['selection', 'archive']],
    [['archive'], 0, ['archive']],
    [['archive'], 2, ['archive']],
  ])('scopes %j with %i chosen clips', (scopes, selected, expected) => {
    expect(runTargets(scopes, selected)).toEqual(expected);
  });

  it('sends the chosen clips, none for the archive, and kinds only when some are left out', () => {
    expect(runIds('selection', [4, 8])).toEqual([4, 8]);
    expect(runIds('archive', [4, 8])).toBeNull();
    expect(wantedKinds(new Set(PROPOSAL_KINDS))).toBeNull();
    expect(wantedKinds(new Set(['collection', 'tag']))).toEqual(['tag', 'collection']);
    expect(wantedKinds(new Set())).toEqual([]);
  });
});

describe('the history', () => {
  it('reads live and undone runs', () => {
    expect(
      readHistory([
        { id: 3, plugin: 'demo', name: 'Demo', created_at: 1700000000, clips: 2, message: null, undone_at: null },
        { id: 2, plugin: 'demo', name: 'Demo', created_at: 1690000000, clips: 1, message: 'ok', undone_at: 1695000000 },
        { plugin: 'broken' },
      ]),
    ).toEqual([
      { id: 3, plugin: 'demo', name: 'Demo', createdAt: 1700000000, clips: 2, message: null, undoneAt: null },
      { id: 2, plugin: 'demo', name: 'Demo', createdAt: 1690000000, clips: 1, message: 'ok', undoneAt: 1695000000 },
    ]);
  });
});

describe('the recall offer', () => {
  it.each([
    [
      'two groups',
      {
        parti: 12,
        taninan: 3,
        oneriler: [
          { karar: 'reject', ids: [501] },
          { karar: 'keep', ids: [502, 504] },
        ],
      },
      '1 rejected before · 2 kept before',
    ],
    ['recognised without groups', { parti: 12, taninan: 1, oneriler: [] }, ''],
    [
      'an unknown decision is left out',
      {
        parti: 12,
        taninan: 2,
        oneriler: [
          { karar: 'sil', ids: [1] },
          { karar: 'maybe', ids: [2] },
        ],
      },
      '1 marked maybe before',
    ],
  ])('%s', (_name, answer, text) => {
    const offer = readRecallOffer(answer);
    expect(offer?.parti).toBe(12);
    expect(recallGroupsText(offer!)).toBe(text);
  });

  it.each([[null], [[]], [{ parti: 'x', taninan: 1 }], [{ parti: 3, taninan: 0, oneriler: [] }]])('no offer from %j', (answer) => {
    expect(readRecallOffer(answer)).toBeNull();
  });
});
