// A long note as the backend writes them, for the renderer's markup test and the bench:
// front matter, a metadata table with the cover, then sections of headings, paragraphs and
// list items carrying timestamp chips, bold, code and links, key-frame image lines (about one
// line in ten), tables, quotes and rules. The same seed gives the same text.

// mulberry32: small, fast, and the same everywhere.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const WORDS = ['异步', '协程', '事件循环', 'Python', 'await', '任务', '调度', '线程', '回调', '性能',
  'I/O', '并发', '生成器', '超时', '队列', '网络', '请求', '示例', '代码', '结论', 'the', 'loop', 'future'];
const BVID = 'BV1xx411c7mD';

const pad = (n) => String(n).padStart(2, '0');
const clock = (s) => `${pad(Math.floor(s / 60))}:${pad(s % 60)}`;

export function longNote({ lines = 5000, seed = 7 } = {}) {
  const rnd = random(seed);
  const pick = (xs) => xs[Math.floor(rnd() * xs.length)];
  const words = (n) => Array.from({ length: n }, () => pick(WORDS)).join(rnd() < 0.5 ? ' ' : '');
  let second = 0;
  const nextTime = () => (second += 1 + Math.floor(rnd() * 9));
  const chip = () => {
    const s = nextTime();
    return `[${clock(s)}](https://www.bilibili.com/video/${BVID}?t=${s})`;
  };
  const inline = () => {
    const r = rnd();
    if (r < 0.25) return `${chip()} ${words(6)}`;
    if (r < 0.35) return `**${chip()}** ${words(5)}`;
    if (r < 0.5) return `${words(4)} **${words(2)}** ${words(5)}`;
    if (r < 0.6) return `${words(3)} \`${pick(WORDS)}()\` ${words(6)}`;
    if (r < 0.65) return `${words(3)} [文档](https://docs.python.org/3/library/asyncio.html) ${words(2)}`;
    if (r < 0.68) return `${words(4)} <b>&amp;</b> "引号" 'x' ${words(2)}`;
    return words(8 + Math.floor(rnd() * 12));
  };
  const image = () => {
    const s = nextTime();
    return rnd() < 0.9 ? `![${clock(s)}](frames/frame_${String(s).padStart(5, '0')}.jpg)`
      : `![](<frames/key frame (${s}).jpg>)`;
  };

  const out = [
    '---', `title: "Python 异步编程实战"`, `bvid: ${BVID}`, 'owner: 某UP主', 'duration: "58:12"',
    "published: '2024-03-01'", 'subtitle: available', '---',
    '# Python 异步编程实战', '',
    '| 字段 | 值 |', '| --- | --- |', '| 封面 | ![](frames/cover.jpg) |', `| BV | ${BVID} |`, '| 时长 | 58:12 |', '',
  ];
  while (out.length < lines) {
    const r = rnd();
    if (r < 0.05) out.push('', `## ${clock(nextTime())} ${words(4)}`, '');
    else if (r < 0.08) out.push(`### ${words(3)}`);
    else if (r < 0.205) out.push(image());
    else if (r < 0.235) {
      const rows = 2 + Math.floor(rnd() * 4);
      out.push('', '| 时间 | 要点 | 说明 |', '|:---|:---:|---|');
      for (let i = 0; i < rows; i++) out.push(`| ${chip()} | **${pick(WORDS)}** | ${words(4)} |`);
      out.push('');
    } else if (r < 0.265) out.push(`> ${inline()}`, `> ${words(6)}`);
    else if (r < 0.275) out.push('---');
    else if (r < 0.575) out.push(`- ${inline()}`);
    else out.push(inline());
  }
  return out.slice(0, lines).join('\n');
}
