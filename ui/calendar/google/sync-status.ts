// The line that tells whether the calendar is in step with Google, and why not: its
// texts over the sync's state and the time, and the plain reasons for the host's errors.

/** Why Google work failed, as a person needs to know it. */
export type FailureReason =
  { kind: 'offline' } | { kind: 'quota' } | { kind: 'signin' } | { kind: 'other'; status: number | null };

export interface SyncState {
  /** A pass or a sending of the outbox is under way. */
  running: boolean;
  /** When the last pass in which every selected calendar succeeded ended. */
  lastSuccess: Date | null;
  /** Changes in the outbox. */
  pending: number;
  /** Why the last pass (or the last request the host gave up on) failed; null when it did not. */
  failure: FailureReason | null;
  /** Changes Google refused for good, not sent again until the user acts. */
  refused?: number;
}

export interface StatusLine {
  text: string;
  /** Whether "다시 시도" is offered. */
  retry: boolean;
  /** Whether "다시 연결" is offered. */
  reconnect: boolean;
  /** Whether the refused changes can be looked at ("보기"). */
  review?: boolean;
}

const pad2 = (n: number) => String(n).padStart(2, '0');

/** A host failure's message. */
export function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

/** What the JSON error body inside a host message ("prefix: {…}") says, if there is one. */
export function googleError(message: string): { code: number | null; reasons: string[]; oauth: string | null } {
  const start = message.indexOf('{');
  if (start < 0) return { code: null, reasons: [], oauth: null };
  try {
    const body = JSON.parse(message.slice(start)) as Record<string, unknown>;
    const error = body.error;
    // The token endpoint answers {"error": "invalid_grant", …}; the APIs {"error": {"code": …}}.
    if (typeof error === 'string') return { code: null, reasons: [], oauth: error };
    if (error === null || typeof error !== 'object') return { code: null, reasons: [], oauth: null };
    const record = error as Record<string, unknown>;
    const reasons = Array.isArray(record.errors)
      ? record.errors
          .map((entry: unknown) => (entry as Record<string, unknown> | null)?.reason)
          .filter((reason): reason is string => typeof reason === 'string')
      : [];
    return { code: typeof record.code === 'number' ? record.code : null, reasons, oauth: null };
  } catch {
    return { code: null, reasons: [], oauth: null };
  }
}

/** Whether Google's error reasons name a rate limit. */
export function isRateLimited(reasons: readonly string[]): boolean {
  return reasons.some((reason) => reason === 'rateLimitExceeded' || reason === 'userRateLimitExceeded');
}

// libcurl's words for a connection that could not be made or timed out.
const OFFLINE =
  /(Could not resolve|Couldn't resolve|resolve host|Failed to connect|Could not connect|Connection refused|Network is unreachable|No route to host|timed out|Timeout was reached|Connection reset|Recv failure|Send failure|Empty reply)/i;

/** The reason for a failure the host reported with this error. */
export function reasonOf(error: unknown): FailureReason {
  const message = errorText(error);
  const google = googleError(message);
  if (google.oauth === 'invalid_grant') return { kind: 'signin' };
  // Google no longer takes the access token the host had just made sure of.
  if (google.code === 401) return { kind: 'signin' };
  if (google.code === 429 || (google.code === 403 && isRateLimited(google.reasons))) return { kind: 'quota' };
  if (google.code !== null) return { kind: 'other', status: google.code };
  if (OFFLINE.test(message)) return { kind: 'offline' };
  const status = /\((\d{3})[ )]/.exec(message);
  return { kind: 'other', status: status ? Number(status[1]) : null };
}

export function reasonText(reason: FailureReason): string {
  switch (reason.kind) {
    case 'offline':
      return '인터넷에 연결할 수 없습니다';
    case 'quota':
      return 'Google 요청 한도를 넘었습니다. 잠시 후 다시 시도합니다';
    case 'signin':
      return 'Google 로그인이 만료되었습니다. 다시 연결해 주세요';
    case 'other':
      return `Google 응답 오류 (${reason.status ?? '알 수 없음'})`;
  }
}

/** Why Google refused a change for good, in words. */
export function refusalText(reason: string): string {
  const { code, reasons } = googleError(reason);
  if (code === 403 || reasons.includes('forbidden') || reasons.includes('requiredAccessLevel')) {
    return '이 캘린더의 일정을 바꿀 권한이 없습니다';
  }
  if (code === 404 || code === 410) return 'Google에서 이 일정을 찾을 수 없습니다 (지워졌을 수 있습니다)';
  if (code === 400) return 'Google이 이 일정의 값을 받아들이지 않았습니다';
  if (code !== null) return `Google이 변경을 거부했습니다 (${code})`;
  // The host's own refusals of the input are already in words.
  return reason === '' ? 'Google이 변경을 거부했습니다' : reason.replace(/^일정 (생성|수정|삭제) 실패: /, '');
}

/** How long ago the last complete pass was, in words. */
export function syncedText(at: Date, now: Date): string {
  const seconds = (now.getTime() - at.getTime()) / 1000;
  if (seconds < 60) return '방금 동기화됨';
  if (seconds < 3600) return `${Math.floor(seconds / 60)}분 전 동기화됨`;
  const time = `${pad2(at.getHours())}:${pad2(at.getMinutes())}`;
  const sameDay =
    at.getFullYear() === now.getFullYear() && at.getMonth() === now.getMonth() && at.getDate() === now.getDate();
  if (sameDay) return `오늘 ${time} 동기화됨`;
  return `${at.getMonth() + 1}월 ${at.getDate()}일 ${time} 동기화됨`;
}

const SYNCING_TEXT = '동기화 중…';

/** The status line for a state at time `now`. */
export function statusLine(state: SyncState, now: Date): StatusLine {
  if (state.running) return { text: SYNCING_TEXT, retry: false, reconnect: false };
  if (state.failure) {
    return {
      text: `동기화 실패: ${reasonText(state.failure)}`,
      retry: true,
      reconnect: state.failure.kind === 'signin',
    };
  }
  if (state.pending > 0) return { text: `보내지 못한 변경 ${state.pending}건`, retry: true, reconnect: false };
  // Here and on Google differ for good: that is not "in step".
  if (state.refused) {
    return { text: `Google이 거부한 변경 ${state.refused}건`, retry: false, reconnect: false, review: true };
  }
  if (state.lastSuccess) return { text: syncedText(state.lastSuccess, now), retry: false, reconnect: false };
  return { text: '', retry: false, reconnect: false };
}

/**
 * What a screen reader is told as the status line changes. Trouble (a failure, changes
 * waiting or refused) is said when it starts or its words change, and the line that ends it
 * once; the passes that run and the time that ages are not said. `troubled` is the trouble
 * said last, or null; the answer gives what to say now and what holds from then on.
 */
export function spokenStatus(
  troubled: string | null,
  line: StatusLine,
): { say: string | null; troubled: string | null } {
  if (line.retry || line.reconnect || line.review) {
    return { say: line.text === troubled ? null : line.text, troubled: line.text };
  }
  if (line.text === SYNCING_TEXT || line.text === '' || troubled === null) return { say: null, troubled };
  return { say: line.text, troubled: null };
}
