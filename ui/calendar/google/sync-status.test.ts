import { describe, expect, it } from 'vitest';
import {
  reasonOf,
  refusalText,
  spokenStatus,
  statusLine,
  type FailureReason,
  type StatusLine,
  type SyncState,
} from './sync-status';

const now = new Date(2024, 4, 13, 15, 30, 0);
const ago = (ms: number) => new Date(now.getTime() - ms);
const idle: SyncState = { running: false, lastSuccess: null, pending: 0, failure: null };
const MINUTE = 60_000;

describe('the status line', () => {
  it.each<[string, Partial<SyncState>, string, boolean, boolean]>([
    ['never synchronised', {}, '', false, false],
    [
      'a pass running wins over everything',
      { running: true, pending: 3, failure: { kind: 'offline' } },
      '동기화 중…',
      false,
      false,
    ],
    ['just now', { lastSuccess: ago(59_000) }, '방금 동기화됨', false, false],
    ['a minute ago', { lastSuccess: ago(MINUTE) }, '1분 전 동기화됨', false, false],
    ['59 minutes ago', { lastSuccess: ago(59 * MINUTE + 59_000) }, '59분 전 동기화됨', false, false],
    ['an hour ago, today', { lastSuccess: ago(60 * MINUTE) }, '오늘 14:30 동기화됨', false, false],
    ['yesterday', { lastSuccess: new Date(2024, 4, 12, 23, 5) }, '5월 12일 23:05 동기화됨', false, false],
    ['changes waiting', { lastSuccess: ago(0), pending: 2 }, '보내지 못한 변경 2건', true, false],
    ['offline', { pending: 2, failure: { kind: 'offline' } }, '동기화 실패: 인터넷에 연결할 수 없습니다', true, false],
    [
      'quota',
      { failure: { kind: 'quota' } },
      '동기화 실패: Google 요청 한도를 넘었습니다. 잠시 후 다시 시도합니다',
      true,
      false,
    ],
    [
      'sign-in expired',
      { failure: { kind: 'signin' } },
      '동기화 실패: Google 로그인이 만료되었습니다. 다시 연결해 주세요',
      true,
      true,
    ],
    ['another answer', { failure: { kind: 'other', status: 500 } }, '동기화 실패: Google 응답 오류 (500)', true, false],
  ])('%s', (_, state, text, retry, reconnect) => {
    expect(statusLine({ ...idle, ...state }, now)).toEqual({ text, retry, reconnect });
  });

  it.each<[string, Partial<SyncState>, string, boolean]>([
    ['refused changes are not "in step"', { lastSuccess: ago(0), refused: 2 }, 'Google이 거부한 변경 2건', true],
    ['changes waiting come first', { pending: 1, refused: 2 }, '보내지 못한 변경 1건', false],
    [
      'a failure comes first',
      { refused: 2, failure: { kind: 'offline' } },
      '동기화 실패: 인터넷에 연결할 수 없습니다',
      false,
    ],
  ])('%s', (_, state, text, review) => {
    const line = statusLine({ ...idle, ...state }, now);
    expect([line.text, line.review === true]).toEqual([text, review]);
  });
});

describe('why Google refused a change, in words', () => {
  const body = (code: number, reason = 'x') =>
    `일정 수정 실패: ${JSON.stringify({ error: { code, errors: [{ domain: 'global', reason }] } })}`;
  it.each([
    [body(403, 'forbidden'), '이 캘린더의 일정을 바꿀 권한이 없습니다'],
    [body(404, 'notFound'), 'Google에서 이 일정을 찾을 수 없습니다 (지워졌을 수 있습니다)'],
    [body(400, 'invalid'), 'Google이 이 일정의 값을 받아들이지 않았습니다'],
    [body(409, 'conflict'), 'Google이 변경을 거부했습니다 (409)'],
    ['시작 시간이 필요합니다', '시작 시간이 필요합니다'],
  ])('%s', (reason, text) => {
    expect(refusalText(reason)).toBe(text);
  });
});

describe('the reason for a host error', () => {
  const body = (code: number, reason = 'x') =>
    JSON.stringify({ error: { code, message: 'm', errors: [{ domain: 'global', reason }] } });
  it.each<[string, FailureReason]>([
    ['Could not resolve host: www.googleapis.com', { kind: 'offline' }],
    ['Failed to connect to 127.0.0.1 port 9: Connection refused', { kind: 'offline' }],
    ['Connection timed out after 30001 milliseconds', { kind: 'offline' }],
    ['Operation too slow. Less than 1 bytes/sec transferred the last 120 seconds', { kind: 'other', status: null }],
    [`일정 동기화 조회 실패: ${body(429, 'rateLimitExceeded')}`, { kind: 'quota' }],
    [`캘린더 목록 조회 실패: ${body(403, 'userRateLimitExceeded')}`, { kind: 'quota' }],
    [`캘린더 목록 조회 실패: ${body(403, 'forbidden')}`, { kind: 'other', status: 403 }],
    [
      '토큰 갱신 실패: {"error":"invalid_grant","error_description":"Token has been expired or revoked."}',
      { kind: 'signin' },
    ],
    [`일정 동기화 조회 실패: ${body(401, 'authError')}`, { kind: 'signin' }],
    [`일정 동기화 조회 실패: ${body(500, 'backendError')}`, { kind: 'other', status: 500 }],
    ['Google 계정이 연결되어 있지 않습니다', { kind: 'other', status: null }],
  ])('%s', (message, reason) => {
    expect(reasonOf(message)).toEqual(reason);
  });
});

describe('what the status line says aloud', () => {
  const line = (text: string, retry = false): StatusLine => ({ text, retry, reconnect: false });
  const failed = line('동기화 실패: 인터넷에 연결할 수 없습니다', true);

  // Each row runs a sequence of lines from nothing said; the expected words are what is heard.
  it.each<[string, StatusLine[], (string | null)[]]>([
    [
      'routine passes and ageing stay quiet',
      [line('동기화 중…'), line('방금 동기화됨'), line('1분 전 동기화됨')],
      [null, null, null],
    ],
    [
      'a failure is said once, its end once',
      [
        line('동기화 중…'),
        failed,
        line('동기화 중…'),
        failed,
        line('동기화 중…'),
        line('방금 동기화됨'),
        line('1분 전 동기화됨'),
      ],
      [null, failed.text, null, null, null, '방금 동기화됨', null],
    ],
    [
      'changes waiting are said as their count changes',
      [line('보내지 못한 변경 1건', true), line('보내지 못한 변경 2건', true), line('보내지 못한 변경 2건', true)],
      ['보내지 못한 변경 1건', '보내지 못한 변경 2건', null],
    ],
    [
      'refused changes are trouble too',
      [{ text: 'Google이 거부한 변경 1건', retry: false, reconnect: false, review: true }, line('방금 동기화됨')],
      ['Google이 거부한 변경 1건', '방금 동기화됨'],
    ],
    ['a line emptied by a disconnection says nothing', [failed, line('')], [failed.text, null]],
  ])('%s', (_, lines, heard) => {
    let troubled: string | null = null;
    const said = lines.map((next) => {
      const spoken = spokenStatus(troubled, next);
      troubled = spoken.troubled;
      return spoken.say;
    });
    expect(said).toEqual(heard);
  });
});
