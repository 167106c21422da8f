import { afterEach, describe, expect, it } from 'vitest';
import { setHost, type Host } from '../shell/host';
import { sayTrouble } from './save-trouble';
import { StoredDocument } from './stored-document';

/** A host whose window is shown or hidden, recording what the page asked the platform for. */
function fakeHost(visible: boolean, notifications: boolean) {
  const asked: [string, Record<string, unknown>][] = [];
  const host: Host = {
    label: 'memo',
    invoke: async <T>() => null as T,
    async platform<T>(operation: string, args: Record<string, unknown> = {}) {
      asked.push([operation, args]);
      if (operation === 'window_is_visible') return visible as T;
      if (operation === 'notification_show') return (notifications ? 7 : null) as T;
      return null as T;
    },
    listen: () => () => {},
  };
  setHost(host);
  return asked;
}

afterEach(() => setHost(undefined as unknown as Host));

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('a refused save, told', () => {
  it.each([
    ['a shown window says it in its place only', true, true, []],
    ['a hidden one also notifies, once for the trouble', false, true, ['notification_show']],
    ['where no notification shows, the tray says it', false, false, ['notification_show', 'tray_message']],
  ])('%s', async (_what, visible, notifications, told) => {
    const asked = fakeHost(visible, notifications);
    const stored = new StoredDocument('memo');
    const shown: (string | null)[] = [];
    sayTrouble(stored, '메모', (words) => shown.push(words));
    stored.onTrouble('디스크 공간이 부족합니다');
    stored.onTrouble('폴더에 쓸 수 없습니다');
    await settle();
    expect(shown).toEqual([
      '메모를 저장하지 못했습니다: 디스크 공간이 부족합니다. 입력한 내용은 창에 남아 있고, 저절로 다시 저장합니다.',
      '메모를 저장하지 못했습니다: 폴더에 쓸 수 없습니다. 입력한 내용은 창에 남아 있고, 저절로 다시 저장합니다.',
    ]);
    const notices = asked.filter(([operation]) => operation !== 'window_is_visible');
    expect(notices.map(([operation]) => operation)).toEqual(told);
    for (const [, args] of notices) expect(JSON.stringify(args)).toContain('메모: 디스크 공간이 부족합니다');

    // Once a save lands the words go, and the next trouble is news again.
    stored.onTrouble(null);
    stored.onTrouble('디스크 공간이 부족합니다');
    await settle();
    expect(shown.slice(2)).toEqual([null, shown[0]]);
    expect(asked.filter(([operation]) => operation === 'notification_show').length).toBe(visible ? 0 : 2);
  });
});
