#!/usr/bin/env node
// Takes docs/screenshot.png: the real page served by the real server, with a
// few cards (one still streaming, one with a code block and a table).
//
// Usage: node scripts/screenshot.mjs [output.png]
// Needs the built executable (CORVELANTER_BIN or build/dev/corvelanter), Debian's
// chromium and a CJK font (fonts-wqy-microhei).
import path from 'node:path';
import { fileURLToPath } from 'node:url';

import { launchBrowser, openBoard, waitForCards } from '../tests/e2e/support/browser.mjs';
import { push, startServer, stopServer } from '../tests/e2e/support/server.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const output = path.resolve(repoRoot, process.argv[2] ?? 'docs/screenshot.png');

const items = [
  {
    id: 'q-redis',
    question: '请对比一下 Redis 的 RDB 和 AOF 两种持久化方式。',
    answer: [
      '两种方式可以**同时开启**，重启时优先用 AOF 恢复。',
      '',
      '| 方式 | 原理 | 优点 | 代价 |',
      '| --- | --- | --- | --- |',
      '| RDB | 定时快照 | 文件小、恢复快 | 可能丢最近几分钟数据 |',
      '| AOF | 追加写命令 | 最多丢 1 秒 | 文件大，需要重写 |',
    ].join('\n'),
  },
  {
    id: 'q-timeout',
    question: '在 Go 里如何给 HTTP 请求加超时？',
    answer: [
      '用 `context.WithTimeout` 包住请求，超时后连接会被取消：',
      '',
      '```go',
      'ctx, cancel := context.WithTimeout(context.Background(), 3*time.Second)',
      'defer cancel()',
      'req, _ := http.NewRequestWithContext(ctx, http.MethodGet, url, nil)',
      'resp, err := http.DefaultClient.Do(req)',
      '```',
      '',
      '另外别忘了设置 `http.Client.Timeout` 作为兜底。',
    ].join('\n'),
  },
  {
    id: 'q-discovery',
    question: '讲讲你们项目里服务发现是怎么做的？',
    answer: [
      '## 回答思路',
      '',
      '- 背景：服务实例会**动态扩缩容**，地址不能写死',
      '- 方案：注册中心用 `etcd`，实例启动时注册',
      '',
      '实例注册时带上租约并定期续期，健康检查失败的实例会被摘除，调用方',
    ].join('\n'),
    streaming: true,
  },
];

const server = await startServer();
const browser = await launchBrowser();
try {
  const { page } = await openBoard(browser, server.origin, { viewport: { width: 1280, height: 900 } });
  for (const item of items) await push(server, item);
  await waitForCards(page, items.length);
  await page.evaluate(() => document.fonts.ready);
  // The caret blinks; with animations disabled it is caught in its visible half.
  await page.screenshot({ path: output, animations: 'disabled', fullPage: true });
  console.log(`wrote ${path.relative(repoRoot, output)}`);
} finally {
  await browser.close();
  await stopServer(server);
}
