// An assistant's client written against the types openapi-typescript generates from
// docs/openapi.yaml (./api is that output) with openapi-fetch, as an assistant author
// would write one. tests/e2e/openapi-tools.test.mjs generates the types, compiles
// this with the TypeScript compiler (a fault in the document's types fails there)
// and runs it against the real server; it prints every reply and event it got, one
// JSON line each, for the test to check against the document.
import createClient from 'openapi-fetch';
import type { components, paths } from './api';

declare const process: { argv: string[] };

type Schemas = components['schemas'];
type StreamEvent = Schemas['StreamEvent'];
// The payload of each event the stream names. `satisfies` fails to compile when the
// document names an event this table lacks, or drops one it has.
const payloadOf = {
  state: (data: string) => JSON.parse(data) as Schemas['Board'],
  board: (data: string) => JSON.parse(data) as Schemas['BoardEvent'],
  change: (data: string) => JSON.parse(data) as Schemas['ChangeEvent'],
  ping: (data: string) => JSON.parse(data) as Schemas['PingEvent'],
} satisfies Record<StreamEvent['event'], (data: string) => unknown>;

const client = createClient<paths>({ baseUrl: process.argv[2] });
const printed: string[] = [];
const print = (line: unknown) => printed.push(JSON.stringify(line));

/** The answer of item `id` as the change stream tells it, applied op by op. */
function answerFromChanges(changes: Schemas['ChangeEvent'][], id: string): string {
  let answer = '';
  for (const change of changes) {
    switch (change.op) {
      case 'add':
      case 'update':
        if (change.item.id === id) answer = change.item.answer;
        break;
      case 'append':
        if (change.id === id) answer += change.text;
        break;
      case 'clear':
        answer = '';
        break;
      case 'accepting':
        break;
      default: {
        const unknownOp: never = change;
        throw new Error(`op ${JSON.stringify(unknownOp)}`);
      }
    }
  }
  return answer;
}

/** Reads the event stream's blocks until `enough` says so or the stream ends. */
async function readStream(body: ReadableStream<Uint8Array>, onEvent: (event: StreamEvent) => boolean) {
  const reader = body.getReader();
  const decoder = new TextDecoder();
  let buffered = '';
  for (;;) {
    const { done, value } = await reader.read();
    if (done) return;
    buffered += decoder.decode(value, { stream: true });
    let end;
    while ((end = buffered.indexOf('\n\n')) >= 0) {
      const block = buffered.slice(0, end);
      buffered = buffered.slice(end + 2);
      const event = block.match(/^event: (.*)$/m)?.[1];
      const data = block.match(/^data: (.*)$/m)?.[1];
      if (event === undefined || data === undefined) continue; // a comment
      if (onEvent({ event, data } as StreamEvent)) {
        await reader.cancel();
        return;
      }
    }
  }
}

async function main() {
  const stream = await client.GET('/api/events', { params: { query: { changes: '1' } }, parseAs: 'stream' });
  if (!stream.response.ok || !stream.data) throw new Error(`events: ${stream.response.status}`);

  const changes: Schemas['ChangeEvent'][] = [];
  let boards = 0;
  // One board, then a change per push and switch, a clear, and the undo as a board.
  const wanted = { boards: 2, changes: 6 };
  const following = readStream(stream.data, (event) => {
    print({ event });
    if (event.event === 'board') boards++;
    if (event.event === 'change') changes.push(payloadOf.change(event.data));
    return boards >= wanted.boards && changes.length >= wanted.changes;
  });

  const health = await client.GET('/api/health');
  print({ reply: { route: '/api/health', method: 'get', status: health.response.status, body: health.data } });
  if (!health.data?.accepting) throw new Error('the display does not accept');

  const pieces = ['三次', '三次握手：', '三次握手：SYN、SYN-ACK、ACK。'];
  for (const [i, answer] of pieces.entries()) {
    const streaming = i < pieces.length - 1;
    // The question goes with every push: a display restarted in between still has it.
    const pushed = await client.POST('/api/push', { body: { id: 'gen-1', question: '讲讲握手', answer, streaming } });
    print({ reply: { route: '/api/push', method: 'post', status: pushed.response.status, body: pushed.data } });
    if (!pushed.data || !pushed.data.ok) throw new Error(`push refused: ${JSON.stringify(pushed.data)}`);
  }
  for (const accepting of [false, true]) {
    const switched = await client.POST('/api/control', { body: { accepting } });
    print({ reply: { route: '/api/control', method: 'post', status: switched.response.status, body: switched.data } });
  }
  const state = await client.GET('/api/state');
  print({ reply: { route: '/api/state', method: 'get', status: state.response.status, body: state.data } });
  const cleared = await client.POST('/api/clear');
  print({ reply: { route: '/api/clear', method: 'post', status: cleared.response.status, body: cleared.data } });
  const undone = await client.POST('/api/clear/undo');
  print({ reply: { route: '/api/clear/undo', method: 'post', status: undone.response.status, body: undone.data } });

  await following;
  // Up to the clear: what the stream said the answer became.
  const beforeClear = changes.slice(
    0,
    changes.findIndex((c) => c.op === 'clear'),
  );
  print({ answer: answerFromChanges(beforeClear, 'gen-1') });
}

main().then(
  () => console.log(printed.join('\n')),
  (error: unknown) => {
    console.log(printed.join('\n'));
    throw error;
  },
);
