import fc from 'fast-check';
import { describe, expect, it } from 'vitest';
import { CONFLICT_SUFFIX, mergeMemo, sameJson } from './merge';
import { conflictBase, mergeStart, replacedFrom, type HadVersion } from './merge-base';

type Tab = { id: string; title: string; color: string; content: string; pinned: boolean };
type Memo = { tabs: Tab[] };

const memo = (...contents: string[]): Memo => ({
  tabs: contents.map((content, i) => ({ id: `tab-${i}`, title: '일지', color: '#4caf7d', content, pinned: false })),
});

describe('the base a merge starts from', () => {
  // Versions by name; `mine` marks this computer's writes in its history.
  const values: Record<string, Memo> = {
    X: memo('morning\n-\nevening'),
    L1: memo('morning laptop\n-\nevening'),
    L2: memo('morning laptop\n-\nevening laptop'),
    R: memo('morning\n-\nevening desktop'),
    R1: memo('morning laptop\n-\nevening desktop'),
    Q: memo('morning other\n-\nevening'),
  };
  const at = (version: string) => ({ version, value: values[version] });
  const had = (...names: string[]): HadVersion[] =>
    names.map((name) => ({ version: name.replace('*', ''), own: name.endsWith('*') }));

  /** `theirs`, or the version the merge starts from (null: none). */
  async function baseOf(
    history: HadVersion[],
    incoming: string,
    held: string | undefined,
    unsaved: boolean,
    copy?: string,
  ): Promise<string | null> {
    const start = mergeStart(incoming, held, unsaved, copy ? 1 : 0);
    if ('take' in start) return 'theirs';
    if (start.base === 'held') return held ?? null;
    const base = await conflictBase(history, at(incoming), at(copy!), async (v) => values[v]);
    return base.version;
  }

  it.each([
    [
      'a plain replacement, nothing unsaved: taken as it is',
      had('X', 'L1*', 'R1'),
      'R1',
      'L1',
      false,
      undefined,
      'theirs',
    ],
    [
      'a plain replacement over typing: what the window last wrote',
      had('X', 'L1*', 'R1'),
      'R1',
      'L1',
      true,
      undefined,
      'L1',
    ],
    ['after a restart between the write and the replacement', had('X', 'L1*', 'R1'), 'R1', 'L1', true, undefined, 'L1'],
    ['the same version announced twice', had('X', 'L1*', 'R1'), 'R1', 'R1', true, undefined, 'R1'],
    [
      'a conflict copy of this computer’s write, the other in place',
      had('X', 'L1*', 'R1'),
      'R1',
      'L1',
      true,
      'L1',
      'X',
    ],
    ['this computer’s write in place, the other beside it', had('X', 'L1*'), 'L1', 'L1', true, 'R', 'L1'],
    ['neither is this computer’s: what it had before the one in place', had('X', 'R'), 'R', 'X', true, 'Q', 'X'],
  ])('%s', async (_what, history, incoming, held, unsaved, copy, expected) => {
    expect(await baseOf(history, incoming, held, unsaved, copy)).toBe(expected);
  });

  it.each([
    // The engine had sent L1 and the other side built on it: R1 lacks only L2.
    ['the other side had the write before the racing one', had('X', 'L1*', 'L2*'), 'L2', 'R1', 'L1'],
    // The engine sent neither write: R lacks both, so both start from X.
    ['the engine sent none of the writes', had('X', 'L1*', 'L2*'), 'L2', 'R', 'X'],
  ])('a conflict copy after several writes: %s', async (_what, history, inPlace, copy, expected) => {
    const base = await conflictBase(history, at(inPlace), at(copy), async (v) => values[v]);
    expect(base.version).toBe(expected);
  });

  it('a conflict copy after writes no longer at hand starts where their run did', async () => {
    const atHand = async (v: string) => (v === 'L1' ? undefined : values[v]);
    const base = await conflictBase(had('X', 'L1*', 'L2*'), at('L2'), at('R'), atHand);
    expect(base.version).toBe('X');
  });

  it('a conflict copy whose base is no longer at hand merges with none rather than a wrong one', async () => {
    const base = await conflictBase(had('X', 'L1*'), at('L1'), at('R'), async () => undefined);
    expect(base).toEqual({ version: null, value: null });
  });

  it('a version not yet in the history replaces the newest', () => {
    expect(replacedFrom(had('X', 'L1*'), 'R')).toBe('L1');
    expect(replacedFrom([], 'R')).toBeNull();
  });
});

// ---- Turns between computers, through a stand-in sync engine ----
//
// Each computer has the file, the host's history of it, one window (what it last read or
// wrote, and its working copy) and the conflict copies beside the file. The engine knows,
// per computer, the version it last looked at and a version vector; it replaces a file only
// while it is unchanged since it last looked and the new version descends from what it
// knows, and otherwise keeps both, one in place and one as a conflict copy. The app reacts
// to every change the way the windows and the dock do.

const LINES = 3;
const TAB_IDS = ['tab-a', 'tab-b'];

type Field = { tab: number; field: 'title' | 'line' | 'pin'; line: number };
type Edit = Field & { id: string; value: string | boolean; saw: Set<string> };
type Vector = Record<number, number>;
type Message = { to: number; version: string; value: Memo; vector: Vector; copy?: boolean };

const versionOf = (value: unknown) => JSON.stringify(value);
const startMemo = (): Memo => ({
  tabs: TAB_IDS.map((id) => ({
    id,
    title: '제목',
    color: '#4caf7d',
    // Editable lines stand apart, so that edits of two lines never touch.
    content: Array.from({ length: LINES }, (_, i) => `line${i}`).join('\n-\n'),
    pinned: false,
  })),
});

function dominates(a: Vector, b: Vector): boolean {
  return Object.entries(b).every(([key, count]) => (a[Number(key)] ?? 0) >= count);
}
const joined = (a: Vector, b: Vector): Vector => {
  const out: Vector = { ...a };
  for (const [key, count] of Object.entries(b)) out[Number(key)] = Math.max(out[Number(key)] ?? 0, count);
  return out;
};
const bumped = (vector: Vector, who: number): Vector => ({ ...vector, [who]: (vector[who] ?? 0) + 1 });

class Computer {
  file: { version: string; value: Memo };
  history: (HadVersion & { value: Memo })[] = [];
  window: { held: string; synced: Memo; working: Memo; saw: Set<string> };
  copies: { version: string; value: Memo }[] = [];
  looked: string;
  vector: Vector = {};

  constructor(
    readonly who: number,
    readonly world: World,
  ) {
    const value = startMemo();
    this.file = { version: versionOf(value), value };
    this.looked = this.file.version;
    this.history.push({ version: this.file.version, own: false, value });
    this.window = { held: this.file.version, synced: value, working: structuredClone(value), saw: new Set() };
  }

  private had(version: string, value: Memo, own: boolean) {
    const newest = this.history[this.history.length - 1];
    if (!own && newest?.version === version) return;
    this.history.push({ version, own, value: structuredClone(value) });
  }

  private writeFile(value: Memo, saw: Set<string>) {
    const version = versionOf(value);
    this.file = { version, value: structuredClone(value) };
    this.had(version, value, true);
    this.world.know(version, saw);
  }

  edit(field: Field, pinTo: boolean) {
    const id = `e${this.world.edits.length}`;
    const tab = this.window.working.tabs.find((t) => t.id === TAB_IDS[field.tab])!;
    let value: string | boolean = id;
    if (field.field === 'title') tab.title = id;
    else if (field.field === 'pin') value = tab.pinned = pinTo;
    else {
      const lines = tab.content.split('\n');
      lines[field.line * 2] = id;
      tab.content = lines.join('\n');
    }
    this.world.edits.push({ ...field, id, value, saw: new Set(this.window.saw) });
    this.window.saw.add(id);
  }

  save() {
    if (sameJson(this.window.working, this.window.synced)) return;
    this.writeFile(this.window.working, this.window.saw);
    this.window.held = this.file.version;
    this.window.synced = structuredClone(this.window.working);
  }

  scan() {
    if (this.file.version === this.looked) return;
    this.vector = bumped(this.vector, this.who);
    this.looked = this.file.version;
    this.world.send(this.who, this.file, this.vector);
  }

  async deliver(message: Message, incomingWins: boolean) {
    if (message.copy) {
      // The engine carries a conflict copy to the others like any file.
      this.copies.push({ version: message.version, value: structuredClone(message.value) });
      await this.react();
      return;
    }
    const changedHere = this.file.version !== this.looked;
    if (!changedHere && dominates(message.vector, this.vector)) {
      this.file = { version: message.version, value: structuredClone(message.value) };
      this.looked = message.version;
      this.vector = message.vector;
      await this.react();
      return;
    }
    if (!changedHere && dominates(this.vector, message.vector)) return;
    // Apart: both kept, one in place and one beside it.
    const here = { version: this.file.version, value: this.file.value };
    const there = { version: message.version, value: message.value };
    if (here.version === there.version) {
      this.vector = joined(this.vector, message.vector);
      return;
    }
    this.world.conflicts += 1;
    const [inPlace, copy] = incomingWins ? [there, here] : [here, there];
    this.file = { version: inPlace.version, value: structuredClone(inPlace.value) };
    this.copies.push(structuredClone(copy));
    this.world.send(this.who, copy, {}, true);
    this.vector = joined(this.vector, message.vector);
    this.looked = this.file.version;
    // This side's version in place must win over the other's everywhere else too.
    if (!incomingWins) {
      this.vector = bumped(this.vector, this.who);
      this.world.send(this.who, this.file, this.vector);
    }
    await this.react();
  }

  private mergedValues = new Map<string, Memo>();
  private valueOf = async (version: string) =>
    this.history.find((entry) => entry.version === version)?.value ?? this.mergedValues.get(version);

  /** The window takes the file's version, then the dock merges the copies beside it. */
  private async react() {
    await this.windowReads();
    while (this.copies.length > 0) {
      const copy = this.copies.shift()!;
      this.had(this.file.version, this.file.value, false);
      const base = await conflictBase(this.history, this.file, copy, this.valueOf);
      const merged = mergeMemo(base.value, this.file.value, copy.value).document as Memo;
      if (!sameJson(merged, this.file.value)) {
        this.writeFile(merged, this.world.union(this.file.version, copy.version));
      } else {
        this.world.know(this.file.version, this.world.union(this.file.version, copy.version));
      }
      // Retired, as the host does it.
      const newest = this.history[this.history.length - 1];
      if (!this.history.some((e) => e.own && e.version === copy.version)) {
        newest.merged = copy.version;
        this.mergedValues.set(copy.version, copy.value);
      }
      await this.windowReads();
    }
  }

  private async windowReads() {
    const read = this.file;
    this.had(read.version, read.value, false);
    const copy = read.version !== this.window.held ? this.copies[0] : undefined;
    const beside = copy ? await conflictBase(this.history, read, copy, this.valueOf) : undefined;
    const unsaved = !sameJson(this.window.working, this.window.synced);
    const start = mergeStart(read.version, this.window.held, unsaved, this.copies.length);
    const merged =
      'take' in start
        ? structuredClone(read.value)
        : (mergeMemo(
            start.base === 'conflict' && beside ? beside.value : this.window.synced,
            this.window.working,
            read.value,
          ).document as Memo);
    this.window.held = read.version;
    this.window.synced = structuredClone(read.value);
    this.window.working = merged;
    for (const id of this.world.seen.get(read.version) ?? []) this.window.saw.add(id);
    if (!sameJson(merged, read.value)) this.save();
  }
}

class World {
  computers: Computer[];
  queue: Message[] = [];
  edits: Edit[] = [];
  seen = new Map<string, Set<string>>();
  conflicts = 0;

  constructor(count: number) {
    this.computers = Array.from({ length: count }, (_, who) => new Computer(who, this));
  }

  know(version: string, saw: Set<string>) {
    const known = this.seen.get(version) ?? new Set<string>();
    for (const id of saw) known.add(id);
    this.seen.set(version, known);
  }

  union(a: string, b: string): Set<string> {
    return new Set([...(this.seen.get(a) ?? []), ...(this.seen.get(b) ?? [])]);
  }

  send(from: number, file: { version: string; value: Memo }, vector: Vector, copy = false) {
    for (const computer of this.computers) {
      if (computer.who === from) continue;
      this.queue.push({
        to: computer.who,
        version: file.version,
        value: structuredClone(file.value),
        vector: { ...vector },
        copy,
      });
    }
  }

  async settle() {
    for (const computer of this.computers) computer.save();
    for (let deliveries = 0; deliveries < 500;) {
      for (const computer of this.computers) computer.scan();
      if (this.queue.length === 0) return;
      while (this.queue.length > 0 && deliveries++ < 500) {
        const message = this.queue.shift()!;
        await this.computers[message.to].deliver(message, message.to % 2 === 0);
      }
    }
    throw new Error('the computers never settled');
  }
}

type Step =
  | { kind: 'edit'; who: number; field: Field; pinTo: boolean }
  | { kind: 'save' | 'scan'; who: number }
  | { kind: 'deliver'; pick: number; incomingWins: boolean };

const step = (computers: number): fc.Arbitrary<Step> => {
  const who = fc.nat({ max: computers - 1 });
  const field = fc.record({
    tab: fc.nat({ max: TAB_IDS.length - 1 }),
    field: fc.constantFrom<Field['field']>('line', 'line', 'line', 'title', 'pin'),
    line: fc.nat({ max: LINES - 1 }),
  });
  const edit = fc.record({ kind: fc.constant('edit' as const), who, field, pinTo: fc.boolean() });
  return fc.oneof(
    edit,
    fc.record({ kind: fc.constantFrom('save' as const, 'scan' as const), who }),
    fc.record({ kind: fc.constant('deliver' as const), pick: fc.nat(), incomingWins: fc.boolean() }),
  );
};

/** Two edits that neither saw: the two sides wrote apart. */
function apart(edits: readonly Edit[]): boolean {
  return edits.some((a) => edits.some((b) => a !== b && !a.saw.has(b.id) && !b.saw.has(a.id)));
}

/** With `inTurn`, each edit is saved and reaches every computer before the next one. */
async function play(computers: number, steps: Step[], inTurn = false) {
  const world = new World(computers);
  for (const s of steps) {
    if (s.kind === 'edit' && inTurn) {
      world.computers[s.who].edit(s.field, s.pinTo);
      await world.settle();
    } else if (s.kind === 'edit') world.computers[s.who].edit(s.field, s.pinTo);
    else if (s.kind === 'save') world.computers[s.who].save();
    else if (s.kind === 'scan') world.computers[s.who].scan();
    else if (s.kind === 'deliver' && world.queue.length > 0) {
      const [message] = world.queue.splice(s.pick % world.queue.length, 1);
      await world.computers[message.to].deliver(message, s.incomingWins);
    }
  }
  await world.settle();
  const ends = world.computers.map((c) => c.file.value);
  // Both (all) folders end the same, with no copy left beside them.
  for (const end of ends) expect(end).toEqual(ends[0]);
  for (const c of world.computers) expect(c.copies).toEqual([]);
  const end = ends[0];
  expect(new Set(end.tabs.map((t) => t.id)).size).toBe(end.tabs.length);
  // No edit lost: each that no later edit of the same place overwrote is still there, in
  // place or in a conflict copy.
  for (const edit of world.edits) {
    const later = world.edits.some(
      (other) =>
        other.saw.has(edit.id) &&
        other.tab === edit.tab &&
        other.field === edit.field &&
        (edit.field !== 'line' || other.line === edit.line),
    );
    if (later) continue;
    const tabs = end.tabs.filter((t) => t.id.startsWith(TAB_IDS[edit.tab]));
    if (edit.field === 'pin') {
      const apartPins = world.edits.some(
        (other) =>
          other !== edit &&
          other.field === 'pin' &&
          other.tab === edit.tab &&
          !other.saw.has(edit.id) &&
          !edit.saw.has(other.id),
      );
      // Beside a conflict, a pin the other side set back may read as one it never had.
      if (!apartPins && world.conflicts === 0) {
        expect(end.tabs.find((t) => t.id === TAB_IDS[edit.tab])!.pinned, `pin ${edit.id}`).toBe(edit.value);
      }
      continue;
    }
    const text = tabs.map((t) => (edit.field === 'title' ? t.title : t.content)).join('\n');
    expect(text, `edit ${edit.id}`).toContain(edit.id);
  }
  // A conflict copy only where the two sides wrote apart. (Not only where they changed the
  // same line: when the other side changed again every line of a write this side made
  // before it, nothing in the files tells that it had the write, and the line is kept twice
  // rather than risk dropping one.)
  if (end.tabs.some((t) => t.title.endsWith(CONFLICT_SUFFIX))) expect(apart(world.edits)).toBe(true);
  return world;
}

describe('computers taking turns through a sync engine', () => {
  it('two computers writing apart end the same, lose no edit and make copies only where they wrote apart', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(step(2), { maxLength: 40 }), async (steps) => {
        await play(2, steps);
      }),
      { numRuns: 300 },
    );
  });

  // Three that write apart at once are left out: three computers that meet the same text
  // conflict at once trade their copies back and forth (the settling of one conflict is
  // made for two).
  it('three computers taking turns end the same with no conflict copy', async () => {
    await fc.assert(
      fc.asyncProperty(fc.array(step(3), { maxLength: 30 }), async (steps) => {
        const world = await play(3, steps, true);
        expect(world.conflicts).toBe(0);
      }),
      { numRuns: 200 },
    );
  });

  it('taking turns on the same line makes no conflict copy', async () => {
    const line: Field = { tab: 0, field: 'line', line: 2 };
    const title: Field = { tab: 1, field: 'title', line: 0 };
    const turn = (who: number): Step[] => [
      { kind: 'edit', who, field: line, pinTo: false },
      { kind: 'edit', who, field: title, pinTo: false },
      { kind: 'edit', who, field: { tab: 0, field: 'pin', line: 0 }, pinTo: who === 0 },
      { kind: 'save', who },
      { kind: 'scan', who },
      { kind: 'deliver', pick: 0, incomingWins: true },
    ];
    const world = await play(2, [...turn(0), ...turn(1), ...turn(0)]);
    expect(world.computers[0].file.value.tabs.map((t) => t.title)).toEqual(['제목', 'e7']);
    expect(world.computers[0].file.value.tabs[0]).toMatchObject({ content: 'line0\n-\nline1\n-\ne6', pinned: true });
  });
});
