// Serves the files under ROOT over HTTP on 127.0.0.1, as a publisher's web server serves the
// update channel: GET and HEAD of a file, 404 for anything else. It listens on a port that the
// system picks, writes that port into PORT_FILE once it listens, and runs until it is killed.
//
//   node packaging/checks/serve.mjs ROOT PORT_FILE
import { createReadStream, promises as fs } from 'node:fs';
import { createServer } from 'node:http';
import path from 'node:path';

const [root, portFile] = process.argv.slice(2);
if (!root || !portFile) {
  process.stderr.write('usage: serve.mjs ROOT PORT_FILE\n');
  process.exit(2);
}
const top = path.resolve(root);

const server = createServer(async (request, response) => {
  const url = new URL(request.url, 'http://127.0.0.1');
  const file = path.join(top, decodeURIComponent(url.pathname));
  let stat = null;
  if (file.startsWith(top + path.sep) && ['GET', 'HEAD'].includes(request.method)) {
    stat = await fs.stat(file).catch(() => null);
  }
  if (!stat?.isFile()) {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('not found\n');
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
