// An HTTP/2-only TLS server for the tests (Node's http2 module): it writes each
// request's header fields (in the order received) and body length as a JSON line to the log file and
// answers "/…/redirect" with a 302 to "/b/final", everything else with a
// gzip-encoded text that names the method and the body length.
// Usage: node h2_server.js KEY CERT LOG; prints its port.
'use strict';
const fs = require('fs');
const http2 = require('http2');
const zlib = require('zlib');

const [key, cert, log] = process.argv.slice(2);
const server = http2.createSecureServer({key: fs.readFileSync(key), cert: fs.readFileSync(cert)});
server.on('stream', (stream, headers, flags, rawHeaders) => {
  const pieces = [];
  stream.on('data', (piece) => pieces.push(piece));
  stream.on('end', () => {
    const length = Buffer.concat(pieces).length;
    fs.appendFileSync(log, JSON.stringify({fields: rawHeaders, length}) + '\n');
    if (headers[':path'].endsWith('/redirect')) {
      stream.respond({':status': 302, 'location': '/b/final'});
      stream.end('moved');
      return;
    }
    stream.respond({':status': 200, 'content-encoding': 'gzip'});
    stream.end(zlib.gzipSync(`h2 ${headers[':method']} ${length}`));
  });
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.on('SIGTERM', () => process.exit(0));
