// A TCP relay in front of the real server: the page loads through it, and the
// test can make the link go silent the way a sleeping laptop or a lost Wi-Fi
// does (connections stay open, nothing gets through, nobody is told), then
// bring it back.
import net from 'node:net';

/**
 * @typedef {object} Relay
 * @property {string} origin "http://127.0.0.1:PORT" of the relay
 * @property {() => void} silence from now on nothing passes, in either direction
 * @property {() => void} restore new and waiting connections pass again; the silenced ones are cut
 * @property {() => Promise<void>} close
 */

/**
 * Starts a relay on a free loopback port to the server's port.
 * @param {number} targetPort
 * @returns {Promise<Relay>}
 */
export async function startRelay(targetPort) {
  /** @type {Set<net.Socket>} every socket of a silenced connection */
  const silenced = new Set();
  /** @type {Array<{client: net.Socket, buffered: Buffer[]}>} connections that came while silent */
  const waiting = [];
  /** @type {Set<net.Socket>} */
  const open = new Set();
  let silent = false;

  const track = (socket) => {
    open.add(socket);
    socket.on('error', () => {});
    socket.on('close', () => open.delete(socket));
  };

  /** @param {net.Socket} client @param {Buffer[]} buffered */
  const connect = (client, buffered) => {
    const upstream = net.connect(targetPort, '127.0.0.1');
    track(upstream);
    for (const chunk of buffered) upstream.write(chunk);
    const forward = (from, to) =>
      from.on('data', (chunk) => {
        if (!silenced.has(from)) to.write(chunk);
      });
    forward(client, upstream);
    forward(upstream, client);
    client.on('close', () => upstream.destroy());
    upstream.on('close', () => client.destroy());
  };

  const server = net.createServer((client) => {
    track(client);
    if (!silent) {
      connect(client, []);
      return;
    }
    const entry = { client, buffered: [] };
    client.on('data', (chunk) => entry.buffered.push(chunk));
    waiting.push(entry);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const { port } = /** @type {net.AddressInfo} */ (server.address());

  return {
    origin: `http://127.0.0.1:${port}`,
    silence() {
      silent = true;
      for (const socket of open) silenced.add(socket);
    },
    restore() {
      silent = false;
      for (const socket of silenced) socket.destroy();
      silenced.clear();
      for (const { client, buffered } of waiting.splice(0)) {
        client.removeAllListeners('data');
        connect(client, buffered);
      }
    },
    async close() {
      for (const socket of open) socket.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
