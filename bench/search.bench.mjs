// The search window of the real app.
// - A keystroke's results: typing "회의실 비밀번호" as an input method shows it (each
//   composing state a query of its own, 60 ms apart), from the input event until the
//   results are drawn and laid out, over 10,000 calendar items, 300 memos and 1,000 documents (10 MB of
//   text) against a tenth of that, swapped in alternated runs; the absolute time at the
//   full size is printed too.
// - Opening it: from the click on the dock's search button until the results of the kept
//   query are drawn in the shown window, against showing the memo window from its button
//   until its page has drawn a frame (full size).
import { writeFile } from 'node:fs/promises';
import { join } from 'node:path';
import { launchApp, startDisplay, waitFor } from '../e2e/harness.mjs';
import { keyOf, median, random, repeats } from './common.mjs';

const RUNS = repeats(7);
/** Between two keys: about the fastest typing. */
const TYPING_GAP_MS = 60;
const OPEN_RUNS = repeats(9, 2);

const TYPED = [
  'ㅎ',
  '호',
  '회',
  '횡',
  '회으',
  '회의',
  '회의ㅅ',
  '회의시',
  '회의실',
  '회의실 ',
  '회의실 ㅂ',
  '회의실 비',
  '회의실 빌',
  '회의실 비미',
  '회의실 비밀',
  '회의실 비밀ㅂ',
  '회의실 비밀버',
  '회의실 비밀번',
  '회의실 비밀번ㅎ',
  '회의실 비밀번호',
];

const WORDS = (
  '오늘 내일 주간 월간 분기 목표 결과 문제 해결 방법 아이디어 기록 정리 준비 발표 자료 팀 고객 계약 메일 ' +
  '전화 검토 디자인 출시 프로젝트 일정 점심 보고서 예산 회의 회의록 회의실 사무실 장보기 여행 운동 병원 약속 ' +
  '공유 확인 요청 답장 수정 초안 최종 배포 테스트 서버 화면 기능 버그 개선 사용자 설문 통계 매출 비용 견적 ' +
  'project review release deploy meeting budget draft API server client'
).split(' ');

function sentence(next, words) {
  const parts = [];
  for (let i = 0; i < words; i++) parts.push(WORDS[Math.floor(next() * WORDS.length)]);
  return `${parts.join(' ')}.`;
}

/** Text of about `chars` characters in lines of sentences. */
function text(next, chars) {
  const lines = [];
  let length = 0;
  while (length < chars) {
    const line = Array.from({ length: 1 + Math.floor(next() * 3) }, () => sentence(next, 4 + Math.floor(next() * 8)));
    const joined = (next() < 0.2 ? '# ' : next() < 0.3 ? '- ' : '') + line.join(' ');
    lines.push(joined);
    length += joined.length + 1;
  }
  return lines.join('\n');
}

/** The three store documents at a scale (1 = full size), each holding one record with the marker. */
function documents(scale, marker) {
  const next = random(1000 * scale);
  const memos = 300 * scale;
  const docs = 1000 * scale;
  const items = 10_000 * scale;
  const tabs = Array.from({ length: memos }, (_, i) => ({
    id: `tab-${1_700_000_000_000 + i}`,
    title: `메모 ${i} ${WORDS[i % WORDS.length]}`,
    color: '#5b8def',
    content: text(next, 1500) + (i % 50 === 7 ? '\n회의실 비밀번호는 4321' : ''),
    pinned: false,
  }));
  tabs[0].content += `\n${marker}`;
  const projects = Array.from({ length: docs / 50 }, (_, p) => ({
    id: `p-${1_700_000_000_000 + p}`,
    name: `프로젝트 ${p}`,
    // 10 MB of text over 1,000 documents: Hangul is three bytes a character in UTF-8.
    docs: Array.from({ length: 50 }, (_, d) => ({
      id: `d-${1_700_000_000_000 + p * 50 + d}`,
      name: `문서 ${p}-${d}`,
      content: text(next, 3600),
    })),
  }));
  const calendar = {};
  const first = new Date(2025, 0, 1);
  for (let i = 0; i < items; i++) {
    const day = new Date(first.getFullYear(), first.getMonth(), first.getDate() + Math.floor(next() * 1096));
    (calendar[keyOf(day)] ??= []).push({
      id: `ev-${i}-bench`,
      text: sentence(next, 2 + Math.floor(next() * 3)),
      updatedAt: '2025-01-01T00:00:00.000Z',
      allDay: true,
    });
  }
  projects[0].docs[0].content += `\n${marker}`;
  calendar['2025-0-1'] = [{ id: 'ev-marker', text: marker, updatedAt: '2025-01-01T00:00:00.000Z', allDay: true }];
  return { memo: { tabs }, project: { projects }, calendar };
}

/** Puts a set of documents in place and waits until the search window has indexed all three. */
async function load(app, page, set) {
  for (const [name, value] of Object.entries(set.documents)) {
    await writeFile(join(app.appDir, 'data', `${name}.json`), JSON.stringify(value));
    await page.evaluate(
      (changed) =>
        window.daystack.platform('event_emit_to', {
          target: 'search',
          event: 'app://store-changed',
          payload: { name: changed, by: 'folder' },
        }),
      name,
    );
  }
  await waitFor(
    async () => {
      await typeQueries(page, [set.marker]);
      return page.evaluate(() => document.querySelectorAll('.search-hit').length === 3);
    },
    `the ${set.name} set indexed`,
    120000,
  );
}

/** Types each query in turn; the median time from its input event until its results are drawn and laid out. */
function typeQueries(page, queries) {
  return page.evaluate(
    async (typed, TYPING_GAP_MS) => {
      const input = document.querySelector('.search-input');
      const list = document.querySelector('.search-results');
      const times = [];
      for (const query of typed) {
        const drawn = new Promise((resolve) => {
          const observer = new MutationObserver(() => {
            if (list.dataset.query !== query) return;
            observer.disconnect();
            resolve();
          });
          observer.observe(list, { attributes: true, attributeFilter: ['data-query'] });
        });
        const started = performance.now();
        input.value = query;
        input.dispatchEvent(new InputEvent('input', { inputType: 'insertCompositionText', data: query }));
        await drawn;
        void document.body.offsetHeight;
        times.push(performance.now() - started);
        // The next key comes as a fast typist's would, after what this one left for later.
        await new Promise((resolve) => setTimeout(resolve, TYPING_GAP_MS));
      }
      times.sort((a, b) => a - b);
      return times[Math.floor(times.length / 2)];
    },
    queries,
    TYPING_GAP_MS,
  );
}

/**
 * Epoch milliseconds of a page's next frame once it is visible (and, for the search
 * window, has drawn results since now).
 */
function armShown(page, waitForResults) {
  return page.evaluate((results) => {
    window.benchShownAt = null;
    let drawn = !results;
    let stamped = false;
    const check = () => {
      if (stamped || !drawn || document.visibilityState !== 'visible') return;
      stamped = true;
      requestAnimationFrame(() => (window.benchShownAt = performance.timeOrigin + performance.now()));
    };
    if (results) {
      new MutationObserver(() => {
        drawn = true;
        check();
      }).observe(document.querySelector('.search-results'), { attributes: true, attributeFilter: ['data-query'] });
    }
    document.addEventListener('visibilitychange', check);
  }, waitForResults);
}

/** Clicks a dock button; the time from the click reaching the dock until the window's page reports itself shown. */
async function timeOpening(app, dock, label, target) {
  await armShown(target, label === 'search');
  await dock.evaluate((name) => {
    window.benchClickAt = null;
    document
      .querySelector(`[data-label="${name}"]`)
      .addEventListener('click', () => (window.benchClickAt = performance.timeOrigin + performance.now()), {
        once: true,
        capture: true,
      });
  }, label);
  await app.click('main', `[data-label="${label}"]`);
  const shownAt = await waitFor(() => target.evaluate(() => window.benchShownAt), `${label} shown`);
  const clickAt = await dock.evaluate(() => window.benchClickAt);
  // Hidden again for the next run.
  await target.evaluate(() => window.daystack.platform('window_hide'));
  await waitFor(async () => !(await app.window(label)).viewable, `${label} hidden`);
  return shownAt - clickAt;
}

const full = { name: 'full size', marker: '벤치마크전체', medians: [] };
const tenth = { name: 'a tenth', marker: '벤치마크십분의일', medians: [] };
full.documents = documents(1, full.marker);
// A tenth: 30 memos, 100 documents, 1,000 items, made the same way.
tenth.documents = (() => {
  const set = documents(1, tenth.marker);
  set.memo.tabs = set.memo.tabs.slice(0, 30);
  set.project.projects = set.project.projects.slice(0, 2);
  const calendar = {};
  let kept = 0;
  for (const [key, items] of Object.entries(set.calendar)) {
    if (kept >= 999) break;
    if (key === '2025-0-1') continue;
    calendar[key] = items.slice(0, 999 - kept);
    kept += calendar[key].length;
  }
  calendar['2025-0-1'] = full.documents.calendar['2025-0-1'].map((item) => ({ ...item, text: tenth.marker }));
  set.calendar = calendar;
  return set;
})();

const screen = await startDisplay();
const app = await launchApp(screen.display);
try {
  const dock = await app.page('main');
  await app.page('search');
  await app.click('main', '[data-label="search"]');
  await waitFor(async () => (await app.window('search')).viewable, 'the search window');
  const page = await app.page('search');

  // One unmeasured round warms up the page's and the worker's code.
  for (const set of [full, tenth]) {
    await load(app, page, set);
    await typeQueries(page, TYPED);
  }
  const ratios = [];
  for (let run = 0; run < RUNS; run++) {
    for (const set of run % 2 === 0 ? [full, tenth] : [tenth, full]) {
      await load(app, page, set);
      set.medians.push(await typeQueries(page, TYPED));
    }
    ratios.push(full.medians[run] / tenth.medians[run]);
  }
  const fixed = (value) => value.toFixed(2);
  console.log(
    `keystroke results: ${fixed(median(ratios))}x (median), min ${fixed(Math.min(...ratios))}x, max ${fixed(Math.max(...ratios))}x over ${RUNS} alternated runs — 10,000 items, 300 memos, 1,000 documents (10 MB) vs a tenth`,
  );
  for (const set of [full, tenth]) {
    console.log(
      `  ${set.name}: median ${fixed(median(set.medians))} ms per keystroke (${set.medians.map(fixed).join(', ')})`,
    );
  }

  // Opening, at full size, with a query kept from before.
  await load(app, page, full);
  await typeQueries(page, ['회의실 비밀번호']);
  await page.evaluate(() => window.daystack.platform('window_hide'));
  await waitFor(async () => !(await app.window('search')).viewable, 'search hidden');
  const memo = await app.page('memo');
  const opening = { search: [], memo: [] };
  for (let run = 0; run < OPEN_RUNS; run++) {
    opening.search.push(await timeOpening(app, dock, 'search', page));
    opening.memo.push(await timeOpening(app, dock, 'memo', memo));
  }
  const openRatios = opening.search.map((value, i) => value / opening.memo[i]);
  console.log(
    `opening search from the dock: ${fixed(median(openRatios))}x (median), min ${fixed(Math.min(...openRatios))}x, max ${fixed(Math.max(...openRatios))}x over ${OPEN_RUNS} alternated runs — first results vs showing the memo window`,
  );
  console.log(`  medians: search ${fixed(median(opening.search))} ms, memo window ${fixed(median(opening.memo))} ms`);
} finally {
  await app.stop();
  await screen.stop();
}
