// Answers as an interview assistant writes them, made up deterministically so
// both benchmarks measure the same text on every run: Chinese prose with
// headings, emphasis and inline code, lists (some nested), fenced code blocks,
// tables, the odd quote and link. Sizes are in UTF-8 bytes, as on the wire.

const SENTENCES = [
  '这个问题的核心在于理解系统在高并发下的行为，以及每一层缓存的失效策略。',
  '面试官通常希望听到你在实际项目中遇到的瓶颈，以及你是如何定位并解决它的。',
  '首先要说明时间复杂度和空间复杂度，然后再讨论在工程上的取舍。',
  '在分布式环境里，一致性、可用性和分区容错三者不能同时满足，需要根据业务选择。',
  '可以先给出一个朴素的解法，再逐步优化，这样思路更清晰，也便于面试官跟上。',
  '数据库索引使用 B+ 树，是因为它的扇出大、树高低，范围查询也很方便。',
  '线程池的核心参数包括核心线程数、最大线程数、队列容量和拒绝策略。',
  '回答时注意结合具体场景，比如订单系统、秒杀活动或者消息推送服务。',
  '垃圾回收的停顿时间会直接影响接口的尾延迟，因此要关注 p99 而不仅仅是平均值。',
  '如果需要保证幂等，可以在请求里带上唯一的业务编号，并在服务端去重。',
  '限流可以用令牌桶或者漏桶算法，前者允许一定程度的突发流量。',
  '最后可以总结一下方案的优缺点，并说明在什么情况下会选择另一种做法。',
];

const WORDS = ['缓存', '索引', '事务', '锁', '队列', '副本', '分片', '心跳', '重试', '超时', '回滚', '快照'];
const IDENTS = [
  'HashMap',
  'ConcurrentHashMap',
  'std::vector',
  'epoll_wait',
  'SELECT ... FOR UPDATE',
  'volatile',
  'sync.Mutex',
  'Redis SETNX',
];

const CODE = [
  [
    'python',
    [
      'def lru_get(cache, order, key):',
      '    if key not in cache:',
      '        return None',
      '    order.move_to_end(key)',
      '    return cache[key]',
    ],
  ],
  ['cpp', ['template <typename T>', 'T clamp(T v, T lo, T hi) {', '  return v < lo ? lo : (hi < v ? hi : v);', '}']],
  [
    'go',
    [
      'func worker(jobs <-chan Job, results chan<- Result) {',
      '\tfor j := range jobs {',
      '\t\tresults <- process(j) // 处理一个任务',
      '\t}',
      '}',
    ],
  ],
  [
    'sql',
    [
      'SELECT user_id, COUNT(*) AS orders',
      'FROM orders',
      "WHERE created_at >= '2024-01-01'",
      'GROUP BY user_id',
      'HAVING COUNT(*) > 10;',
    ],
  ],
  [
    'java',
    [
      'public int binarySearch(int[] a, int target) {',
      '    int lo = 0, hi = a.length - 1;',
      '    while (lo <= hi) {',
      '        int mid = (lo + hi) >>> 1;',
      '        if (a[mid] < target) lo = mid + 1; else if (a[mid] > target) hi = mid - 1; else return mid;',
      '    }',
      '    return -1;',
      '}',
    ],
  ],
];

/** A small seeded generator (mulberry32), so the corpus is the same on every run. */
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

/**
 * One answer of about `bytes` UTF-8 bytes (it stops at the first block that
 * reaches the size, so it runs over by at most one block).
 * @param {number} bytes
 * @param {number} seed
 * @returns {string}
 */
export function makeAnswer(bytes, seed) {
  const rnd = random(seed * 7919 + 17);
  const pick = (list) => list[Math.floor(rnd() * list.length)];
  const sentence = () => {
    let s = pick(SENTENCES);
    const r = rnd();
    if (r < 0.25) s = s.replace(/，/, `，**${pick(WORDS)}**是关键，`);
    else if (r < 0.5) s = s.replace(/，/, `，例如 \`${pick(IDENTS)}\`，`);
    else if (r < 0.6) s = s.replace(/。$/, `（参考 [文档](https://example.com/docs/${Math.floor(rnd() * 100)})）。`);
    else if (r < 0.7) s = s.replace(/，/, `，*${pick(WORDS)}*，`);
    return s;
  };
  const paragraph = () => Array.from({ length: 2 + Math.floor(rnd() * 3) }, sentence).join('');

  const blocks = [`## ${pick(WORDS)}与${pick(WORDS)}的设计思路`, paragraph()];
  let size = Buffer.byteLength(blocks.join('\n\n'));
  let section = 1;
  while (size < bytes) {
    let block;
    const kind = rnd();
    if (kind < 0.12) {
      block = `### ${section++}. ${pick(WORDS)}的处理`;
    } else if (kind < 0.4) {
      block = paragraph();
    } else if (kind < 0.58) {
      const ordered = rnd() < 0.5;
      const lines = [];
      const n = 3 + Math.floor(rnd() * 4);
      for (let i = 1; i <= n; i++) {
        lines.push(`${ordered ? `${i}.` : '-'} ${sentence()}`);
        // Nested items sit under the item's text, as CommonMark wants them.
        const pad = ordered ? '   ' : '  ';
        if (rnd() < 0.25) lines.push(`${pad}- ${pick(WORDS)}：\`${pick(IDENTS)}\``, `${pad}- ${sentence()}`);
      }
      block = lines.join('\n');
    } else if (kind < 0.72) {
      const [lang, code] = pick(CODE);
      block = ['```' + lang, ...code, '```'].join('\n');
    } else if (kind < 0.86) {
      const rows = ['| 方案 | 优点 | 缺点 | 适用场景 |', '| --- | :---: | --- | ---: |'];
      const n = 3 + Math.floor(rnd() * 4);
      for (let i = 0; i < n; i++) {
        rows.push(
          `| ${pick(WORDS)} | 实现简单，**${pick(WORDS)}**开销小 | 需要处理\`${pick(IDENTS)}\` | ${pick(WORDS)}场景 |`,
        );
      }
      block = rows.join('\n');
    } else if (kind < 0.93) {
      block = `> ${sentence()}\n> ${sentence()}`;
    } else {
      block = '---';
    }
    blocks.push(block);
    size += Buffer.byteLength(block) + 2;
  }
  return blocks.join('\n\n');
}
