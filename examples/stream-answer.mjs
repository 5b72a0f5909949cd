#!/usr/bin/env node
// Streams one answer to corvelanter the way an interview assistant does.
//
//     node stream-answer.mjs http://192.168.1.5:10087
//
// It pushes the question, then the answer in growing pieces under one id (each
// push carries the whole answer so far), and ends with "streaming": false.
// It stops with a message when the display is paused or cannot be reached.
// Node.js 18 or newer (built-in fetch), no packages. See docs/api.md for the API.

const QUESTION = '讲讲 TCP 的三次握手';
const ANSWER =
  '## 三次握手\n\n' +
  '1. 客户端发送 **SYN**，带上自己的初始序号。\n' +
  '2. 服务端回复 **SYN-ACK**：确认客户端的序号，并带上自己的初始序号。\n' +
  '3. 客户端再发 **ACK**，确认服务端的序号，连接建立。\n\n' +
  '为什么是三次：双方都要确认*对方能收到自己的序号*，两次不够，四次多余。\n\n' +
  '```text\nclient -> SYN      -> server\nclient <- SYN-ACK  <- server\nclient -> ACK      -> server\n```\n';
// Pieces of the answer as a generator would produce them; pushes are paced so
// that the display redraws at most about ten times a second.
const PIECE_CHARS = 24;
const PUSH_INTERVAL_MS = 100;
const TIMEOUT_MS = 5000;

/** The display will not show this answer; the message says why. */
class Stop extends Error {}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

async function push(baseUrl, item) {
  let response;
  try {
    response = await fetch(`${baseUrl}/api/push`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify(item),
      signal: AbortSignal.timeout(TIMEOUT_MS),
    });
  } catch (error) {
    throw new Stop(`无法连接显示端 ${baseUrl}: ${error.cause?.code ?? error.cause?.message ?? error.message}`);
  }
  const text = await response.text();
  if (response.status !== 200) {
    // A 400 carries {"ok":false,"error":"..."}: a fault in what we sent.
    throw new Stop(`显示端拒绝了推送 (HTTP ${response.status}): ${text.trim()}`);
  }
  const reply = JSON.parse(text);
  if (!reply.ok) {
    // "paused" (accepting is off at the display), "cleared", or anything newer:
    // the item is not shown, and pushing it again will not change that.
    throw new Stop(`显示端没有接收 (${reply.reason}): ${reply.message}`);
  }
  return reply;
}

async function streamAnswer(baseUrl, id) {
  // The question goes with the first push; later pushes may leave it out.
  await push(baseUrl, { id, question: QUESTION, answer: '…', streaming: true });
  // Pieces cut by code points, so a piece never ends inside a surrogate pair.
  const chars = Array.from(ANSWER);
  for (let end = PIECE_CHARS; end < chars.length; end += PIECE_CHARS) {
    await sleep(PUSH_INTERVAL_MS);
    await push(baseUrl, { id, answer: chars.slice(0, end).join(''), streaming: true });
  }
  await sleep(PUSH_INTERVAL_MS);
  return push(baseUrl, { id, answer: ANSWER, streaming: false });
}

async function main(argv) {
  if (argv.length !== 1) {
    console.error('usage: stream-answer.mjs BASE_URL   (e.g. http://127.0.0.1:10087)');
    return 2;
  }
  const baseUrl = argv[0].replace(/\/+$/, '');
  const id = `example-js-${Date.now()}`;
  try {
    const reply = await streamAnswer(baseUrl, id);
    console.log(`已推送 ${id}（第 ${reply.sequence} 条）`);
    return 0;
  } catch (error) {
    if (!(error instanceof Stop)) throw error;
    console.error(error.message);
    return 1;
  }
}

process.exitCode = await main(process.argv.slice(2));
