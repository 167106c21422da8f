import { describe, expect, it } from 'vitest';
import { allMatches, firstMatch, hasWord, implies, parseQuery, prepare, snippet, SNIPPET_LENGTH } from './matcher';

/** Whether every word of the query is found in the text, and what the first word marks. */
function search(query: string, text: string): string | null {
  const prepared = prepare(text);
  const words = parseQuery(query);
  if (words.length === 0 || !words.every((word) => hasWord(prepared, word))) return null;
  const first = firstMatch(prepared, words[0])!;
  return text.slice(first.from, first.to);
}

describe('matching a query against a text', () => {
  it.each([
    // plain text
    ['plain, any letter case', 'PassWord', '회의실 password: 1234', 'password'],
    ['plain Hangul inside a word', '의실', '회의실 비밀번호', '의실'],
    ['NFD text, NFC query', '회의실', '회의실'.normalize('NFD') + ' 예약', '회의실'.normalize('NFD')],
    ['NFC text, NFD query', '회의실'.normalize('NFD'), '3층 회의실', '회의실'],
    // initial consonants
    ['initial consonants', 'ㅎㅇㅅ', '내일 회의실 예약', '회의실'],
    ['initial consonants with a double one', 'ㄸㄱ', '떡국 끓이기', '떡국'],
    ['initials must be consecutive syllables', 'ㅎㅅ', '회의실', null],
    // a syllable being composed
    ['mixed syllable and consonant', '회ㅇ', '주간 회의', '회의'],
    ['a composing syllable matches what it can become: 회이', '회ㅇ', '회이', '회이'],
    ['a composing syllable matches what it can become: 횡', '회ㅇ', '횡단보도', '횡'],
    ['a final consonant that becomes the next initial', '횡', '회의실', '회의'],
    ['a vowel still to be compounded', '호', '회의', '회'],
    ['letters typed one by one', 'ㅇㅡㅣ', '회의', '의'],
    ['only from the start of a syllable', 'ㅗㅣ', '회의', null],
    ['completed syllables must match whole', '가나', '간아', null],
    // keyboard in the wrong mode
    ['Latin letters typed for Hangul', 'ghldml', '월요일 회의', '회의'],
    ['Latin letters typed for a syllable being composed', 'ghld', '회의', '회의'],
    ['Latin letters typed for initials', 'gdt', '회의실', '회의실'],
    ['Shift letters for double consonants', 'Rkcl', '까치', '까치'],
    ['Hangul typed for Latin letters', 'ㅗ디ㅣㅐ', 'Hello world', 'Hello'],
    // several words
    ['several words in any order', '비밀번호 회의실', '회의실 비밀번호는 1234', '비밀번호'],
    ['several words across the text', 'ㅎㅇ 1234', '회의\n문 비밀번호 1234', '회의'],
    ['every word must match', '회의 점심', '회의실 비밀번호', null],
    // nothing
    ['a blank query matches nothing', '   ', '회의', null],
    ['no match', '예산', '회의실', null],
  ])('%s', (_name, query, text, expected) => {
    expect(search(query, text)).toBe(expected);
  });

  // Long texts are first checked by the pairs and runs of units they hold, in every form.
  it.each([
    ['plain', 'PASSWORD', 'password'],
    ['letters of a syllable being composed', '회ㅇ', '회의'],
    ['initials', 'ㅎㅇㅅ', '회의실'],
    ['Latin letters typed for Hangul', 'ghldmltlf', '회의실'],
    ['Hangul typed for Latin letters', 'ㅔㅁㄴㄴ', 'pass'],
    ['NFD', '회의실'.normalize('NFD'), '회의실'],
  ])('finds %s at the end of a long text', (_name, query, expected) => {
    const text = `${'가나다라 마바사 아자차카. '.repeat(40)}\n회의실 password`;
    expect(search(query, text)).toBe(expected);
    expect(search(query, text.normalize('NFD'))).toBe(expected.normalize('NFD'));
  });

  it('marks every place of every word, overlapping places merged', () => {
    const text = '회의 전 회의실 점검';
    expect(allMatches(prepare(text), parseQuery('회ㅇ 의실')).map((r) => text.slice(r.from, r.to))).toEqual([
      '회의',
      '회의실',
    ]);
  });

  it('maps places in decomposed text back to the text as stored', () => {
    const text = `메모: ${'회의실'.normalize('NFD')}`;
    const range = firstMatch(prepare(text), parseQuery('회의')[0])!;
    expect(text.slice(range.from, range.to)).toBe('회의'.normalize('NFD'));
  });
});

describe('a word typed on', () => {
  // Whether every text holding the longer word holds the shorter one too, so the longer
  // one may be looked for only where the shorter one was found.
  it.each([
    ['a syllable being composed', '회의', '회', true],
    ['a final consonant added', '빌', '비', true],
    ['initials extended', 'ㅎㅇㅅ', 'ㅎㅇ', true],
    ['Latin letters extended', 'ghldml', 'ghld', true],
    ['a Latin word extended', 'password', 'pass', true],
    // "호" is also "gh" typed in the wrong mode, which "ㅎ" is not.
    ['a consonant grown into a syllable', '호', 'ㅎ', false],
    ['a syllable changed', '비미', '빌', false],
    ['letters not at the start', '회의실', '의실', false],
    // Inside the word, its reading as Hangul (ㅔㅁㄴㄴ잭ㅇ) does not start as ㅁㄴㄴ does.
    ['Latin letters inside a word', 'password', 'ass', false],
    ['shortened', '회', '회의', false],
  ])('%s', (_name, longer, shorter, expected) => {
    const [word, other] = [...parseQuery(longer), ...parseQuery(shorter)];
    expect(implies(word, other)).toBe(expected);
  });
});

describe('snippets', () => {
  const words = parseQuery('회의실');
  const cut = (text: string) => {
    const range = firstMatch(prepare(text), words[0]);
    const result = snippet(text, range, words);
    return { text: result.text, marked: result.marks.map((m) => result.text.slice(m.from, m.to)) };
  };

  it.each([
    ['a match at the start of a text', '회의실 예약\n다음 줄', '회의실 예약'],
    ['a match at the end of a text', '첫 줄\n3층 회의실', '3층 회의실'],
    ['a match on a line ending in CR LF', '첫 줄\r\n회의실 예약\r\n끝', '회의실 예약'],
  ])('%s: the line with the match', (_name, text, line) => {
    expect(cut(text)).toEqual({ text: line, marked: ['회의실'] });
  });

  it('cuts a long line around the match and keeps the match in view', () => {
    const text = `${'가'.repeat(500)} 회의실 ${'나'.repeat(500)}`;
    const result = cut(text);
    expect(result.marked).toEqual(['회의실']);
    expect(result.text.startsWith('…가')).toBe(true);
    expect(result.text.endsWith('나…')).toBe(true);
    expect(result.text.length).toBe(SNIPPET_LENGTH + 2);
  });

  it('cuts a long line only where it goes on', () => {
    const start = cut(`회의실 ${'나'.repeat(300)}`);
    expect(start.text.startsWith('회의실')).toBe(true);
    expect(start.text.endsWith('…')).toBe(true);
    const end = cut(`${'가'.repeat(300)} 회의실`);
    expect(end.text.startsWith('…')).toBe(true);
    expect(end.text.endsWith('회의실')).toBe(true);
    expect(end.marked).toEqual(['회의실']);
  });

  it('never splits a character of two units', () => {
    const text = `${'😀'.repeat(200)}회의실${'😀'.repeat(200)}`;
    const result = snippet(text, firstMatch(prepare(text), words[0]), words);
    expect(result.text).not.toMatch(/[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/);
  });

  it('shows the first line with text when the match is elsewhere', () => {
    expect(snippet('\n\n  첫 내용\n둘째', null, words)).toEqual({ text: '  첫 내용', marks: [] });
  });

  it('keeps markup as text', () => {
    expect(cut('<b>회의실</b> <script>x</script>')).toEqual({
      text: '<b>회의실</b> <script>x</script>',
      marked: ['회의실'],
    });
  });
});
