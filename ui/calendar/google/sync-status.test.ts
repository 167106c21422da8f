import { describe, expect, it } from 'vitest';
import { reasonOf, statusLine, type FailureReason, type SyncState } from './sync-status';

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
