// An HTTP/2-only TLS server for the tests (Node's http2 module): ALPN offers h2
// alone, and each request that reaches it is written as a JSON line (its header
// fields in the order received and its body length) to the log file, then
// answered 200 with a text that names the method.
// Usage: node h2_server.js KEY CERT LOG; prints its port.
'use strict';
const fs = require('fs');
const http2 = require('http2');

const [key, cert, log] = process.argv.slice(2);
const server = http2.createSecureServer({key: fs.readFileSync(key), cert: fs.readFileSync(cert)});

server.on('stream', (stream, headers, flags, rawHeaders) => {
  let length = 0;
  stream.on('data', (piece) => { length += piece.length; });
  stream.on('end', () => {
    fs.appendFileSync(log, JSON.stringify({fields: rawHeaders, length}) + '\n');
    stream.respond({':status': 200});
    stream.end(`h2 ${headers[':method']}`);
  });
  stream.on('error', () => {});
});
server.listen(0, '127.0.0.1', () => console.log(server.address().port));
process.on('SIGTERM', () => process.exit(0));
