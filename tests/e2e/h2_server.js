// An HTTP/2-only TLS server for the tests (Node's http2 module): it writes each
// request's header fields (in the order received), body length and body MD5 as a
// JSON line to the log file. It keeps the body of each PUT and responds to a GET of
// that path with it; "/…/redirect" gets a 302 to "/b/final"; the first request
// for a path that holds "/refused" is reset with REFUSED_STREAM as soon as its
// body starts to arrive, so the client must send it again; everything else gets a
// gzip-encoded text that names the method and the body length.
// Usage: node h2_server.js KEY CERT LOG; prints its port.
'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http2 = require('http2');
const zlib = require('zlib');

const [key, cert, log] = process.argv.slice(2);
const objects = new Map();
const refused = new Set();
const server = http2.createSecureServer({key: fs.readFileSync(key), cert: fs.readFileSync(cert)});

function record(rawHeaders, body, extra) {
  const md5 = crypto.createHash('md5').update(body).digest('base64');
  fs.appendFileSync(log, JSON.stringify({fields: rawHeaders, length: body.length, md5, ...extra}) +
                             '\n');
}

server.on('stream', (stream, headers, flags, rawHeaders) => {
  const path = headers[':path'];
  const refuse = path.includes('/refused') && !refused.has(path);
  const pieces = [];
  stream.on('data', (piece) => {
    pieces.push(piece);
    if (refuse && !refused.has(path)) {
      refused.add(path);
      record(rawHeaders, Buffer.concat(pieces), {refused: true});
      stream.close(http2.constants.NGHTTP2_REFUSED_STREAM);
    }
  });
  stream.on('end', () => {
    if (refuse) return;
    const body = Buffer.concat(pieces);
    record(rawHeaders, body, {});
    const method = headers[':method'];
    if (path.endsWith('/redirect')) {
      stream.respond({':status': 302, 'location': '/b/final'});
      stream.end('moved');
      return;
    }
    if (method === 'PUT') objects.set(path, body);
    if (method === 'GET' && objects.has(path)) {
      stream.respond({':status': 200, 'content-length': objects.get(path).length});
      stream.end(objects.get(path));
      return;
    }
    stream.respond({':status': 200, 'content-encoding': 'gzip'});
    stream.end(zlib.gzipSync(`h2 ${method} ${body.length}`));
  });
  stream.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.on('SIGTERM', () => process.exit(0));
