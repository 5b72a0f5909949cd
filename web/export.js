// Export: the board the page holds, saved as a Markdown file by the browser.
// Made here from what the page shows; the server writes nothing to disk.

/** @typedef {import('./board-model.js').Item} Item */

/**
 * The board as Markdown: a title, then per item, newest first, its number,
 * time of arrival, question (as a quote, so its own Markdown stays text-like)
 * and answer as it was pushed.
 * @param {Item[]} items
 * @param {(stamp: string) => string} formatStamp the time as the page shows it
 * @returns {string}
 */
export function boardMarkdown(items, formatStamp) {
  const parts = ['# 双机位显示端 · 问答记录', ''];
  for (const item of items) {
    const time = typeof item.receivedAt === 'string' ? formatStamp(item.receivedAt) : '';
    parts.push(`## 问题 ${item.index}${time ? `（${time}）` : ''}`, '');
    const question = item.question ? String(item.question) : '（本次未捕获到问题文本）';
    parts.push(...question.split('\n').map((line) => `> ${line}`), '');
    parts.push(item.answer ? String(item.answer) : '', '');
  }
  return `${parts.join('\n').trimEnd()}\n`;
}

/**
 * Saves text as a file through the browser's own download.
 * @param {string} name
 * @param {string} text
 */
export function saveText(name, text) {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/markdown;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  document.body.append(link);
  link.click();
  link.remove();
  // The download has its own copy once started.
  setTimeout(() => URL.revokeObjectURL(url), 0);
}
