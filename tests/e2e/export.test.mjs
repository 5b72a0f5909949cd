// Export saves the board the page shows as a Markdown file: every question,
// answer and time, newest first, made in the page.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

import { waitForCards } from './support/browser.mjs';
import { api, push } from './support/server.mjs';
import { useBoardPerTest } from './support/fixture.mjs';

const board = useBoardPerTest();

test('the export file holds every question, answer and time as the board shows them', async () => {
  const { server, page } = board;
  await push(server, { id: 'a', question: '第一问\n第二行', answer: '**甲**\n\n- 一\n- 二' });
  await push(server, { id: 'b', question: '', answer: '```sql\nSELECT 1;\n```' });
  await waitForCards(page, 2);
  const state = (await api(server, '/api/state')).json;
  const times = await page.evaluate(() => [...document.querySelectorAll('.card .meta')].map((m) => m.textContent));

  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#export-board')]);
  assert.match(download.suggestedFilename(), /^corvelanter-\d{8}-\d{4}\.md$/);
  const text = await readFile(await download.path(), 'utf8');
  const [newer, older] = state.items;
  assert.equal(
    text,
    [
      '# 双机位显示端 · 问答记录',
      '',
      `## 问题 ${newer.index}（${times[0]}）`,
      '',
      '> （本次未捕获到问题文本）',
      '',
      '```sql\nSELECT 1;\n```',
      '',
      `## 问题 ${older.index}（${times[1]}）`,
      '',
      '> 第一问',
      '> 第二行',
      '',
      '**甲**\n\n- 一\n- 二',
      '',
    ].join('\n'),
  );
});
