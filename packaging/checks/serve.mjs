// Serves the files under ROOT over HTTP on 127.0.0.1, as a publisher's web server serves the
// update channel: GET and HEAD of a file, and of a folder's URL ending in / a page that links each
// of its entries (a folder's with a / after it), as a web server's index of a folder does, in
// which uscan finds the releases; 404 for anything else. It listens on a port that the
// system picks, writes that port into PORT_FILE once it listens, and runs until it is killed.
//
// Given ORIGIN (http://HOST:PORT), it is also an HTTP proxy for that origin alone: a request for
// http://HOST:PORT/PATH, as a client sends it to its http_proxy, is answered with ROOT/PATH. So a
// release made for a fixed base URL is served by each check on a port of its own, and checks that
// run side by side never contend for the base URL's port; a request for any other origin is
// refused (502), so that nothing a check runs reaches another server through it.
//
//   node packaging/checks/serve.mjs ROOT PORT_FILE [ORIGIN]
import { createReadStream, promises as fs } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';

const [root, portFile, proxied] = process.argv.slice(2);
if (!root || !portFile) {
  process.stderr.write('usage: serve.mjs ROOT PORT_FILE [ORIGIN]\n');
  process.exit(2);
}
const origin = proxied ? new URL(proxied).origin : null;
if (proxied && origin !== proxied.replace(/\/+$/, '')) {
  process.stderr.write(`serve.mjs: ${proxied} is no origin (http://HOST:PORT)\n`);
  process.exit(2);
}
const top = path.resolve(root);

const answer = (response, status, text) => {
  response.writeHead(status, { 'Content-Type': 'text/plain' });
  response.end(`${text}\n`);
};

const server = createServer(async (request, response) => {
  // An origin-form target (/PATH) is asked of this server; an absolute-form one (http://...) of
  // the proxy.
  let url;
  try {
    url = new URL(request.url, `http://${request.headers.host || '127.0.0.1'}`);
  } catch {
    answer(response, 400, 'bad request target');
    return;
  }
  if (!request.url.startsWith('/') && url.origin !== origin) {
    answer(response, 502, `not proxied: ${url.origin}`);
    return;
  }
  const file = path.join(top, decodeURIComponent(url.pathname));
  let stat = null;
  if (file.startsWith(top + path.sep) && ['GET', 'HEAD'].includes(request.method)) {
    stat = await fs.stat(file).catch(() => null);
  }
  if (stat?.isDirectory() && url.pathname.endsWith('/')) {
    const entries = await fs.readdir(file, { withFileTypes: true });
    const links = entries
      .map((entry) => encodeURIComponent(entry.name) + (entry.isDirectory() ? '/' : ''))
      .sort()
      .map((href) => `<a href="${href}">${href}</a>\n`);
    const page = `<!DOCTYPE html>\n<html><body>\n${links.join('')}</body></html>\n`;
    response.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    response.end(request.method === 'HEAD' ? undefined : page);
    return;
  }
  if (!stat?.isFile()) {
    answer(response, 404, 'not found');
    return;
  }
  response.writeHead(200, {
    'Content-Length': stat.size,
    'Content-Type': 'application/octet-stream',
    'Last-Modified': stat.mtime.toUTCString(),
  });
  if (request.method === 'HEAD') {
    response.end();
    return;
  }
  createReadStream(file).pipe(response);
});
server.listen(0, '127.0.0.1', async () => {
  // Written whole and then renamed, so that a reader never sees half a number.
  await fs.writeFile(`${portFile}.new`, `${server.address().port}\n`);
  await fs.rename(`${portFile}.new`, portFile);
});
