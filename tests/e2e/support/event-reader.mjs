// Reads a server-sent event stream over fetch, the way a non-browser client does,
// and hands each event on as it comes, until stopped.

/**
 * @param {string} url
 * @param {(event: {event: string | undefined, data: string | undefined}) => void} onEvent
 *   called for each event block: its event type and its data line, either absent
 * @returns {Promise<{response: Response, stop: () => Promise<void>}>}
 */
export async function readEvents(url, onEvent) {
  const controller = new AbortController();
  const response = await fetch(url, { signal: controller.signal });
  const reading = (async () => {
    const decoder = new TextDecoder();
    let buffered = '';
    try {
      for await (const chunk of /** @type {AsyncIterable<Uint8Array>} */ (response.body)) {
        buffered += decoder.decode(chunk, { stream: true });
        let end;
        while ((end = buffered.indexOf('\n\n')) >= 0) {
          const block = buffered.slice(0, end);
          buffered = buffered.slice(end + 2);
          onEvent({ event: block.match(/^event: (.*)$/m)?.[1], data: block.match(/^data: (.*)$/m)?.[1] });
        }
      }
    } catch (error) {
      if (/** @type {Error} */ (error).name !== 'AbortError') throw error;
    }
  })();
  return {
    response,
    async stop() {
      controller.abort();
      await reading;
    },
  };
}
