#!/usr/bin/env node
// A loopback stand-in for the platform service, one process per test.
//
//   node server.mjs --scenario <file.json> --log <requests.jsonl> [--tls-cert <pem> --tls-key <pem>]
//
// Listens on 127.0.0.1 on a free port (HTTPS with the given certificate and
// key) and prints "listening <base URL>" as its first line. The scenario is {"routes": [{"method", "path", "responses":
// [{"status", "body", "headers", "hold", "holdAfter", "then"}]}]}: a route
// answers its responses in turn and repeats the last one; an unknown route
// answers 404 with an error body. A response with "hold": true is not sent
// until a POST /__fake/release arrives; one with "holdAfter": n sends its
// headers (the whole body's Content-Length among them) and the body's first
// n bytes at once, and the rest on that release (a download in progress); "then": [{"method", "path", "responses"}]
// replaces those routes' responses once this one is sent (a service whose
// state changes). A POST /__fake/routes of {"routes": [...]} replaces those
// routes the same way at the test's moment. Every request but these two
// (preflights included) is appended to the log as one JSON line {method,
// path, query, headers, body}.
// Cross-origin requests from the page are allowed, as the real service allows
// the desktop's page.
import { createServer } from 'node:http';
import { createServer as createTlsServer } from 'node:https';
import { appendFileSync, readFileSync } from 'node:fs';

function option(name) {
  const at = process.argv.indexOf(name);
  return at > 0 ? process.argv[at + 1] : undefined;
}

const scenarioPath = option('--scenario');
const logPath = option('--log');
if (!scenarioPath || !logPath) {
  process.stderr.write('usage: server.mjs --scenario <file.json> --log <requests.jsonl>\n');
  process.exit(2);
}
const tlsCert = option('--tls-cert');
const tlsKey = option('--tls-key');
const scenario = JSON.parse(readFileSync(scenarioPath, 'utf8'));
const routes = (scenario.routes ?? []).map((route) => ({ ...route, served: 0 }));
let held = [];

function replaceRoutes(replacements) {
  for (const next of replacements ?? []) {
    const at = routes.findIndex((r) => r.method.toUpperCase() === next.method.toUpperCase() && r.path === next.path);
    const route = { ...next, served: 0 };
    if (at >= 0) routes[at] = route;
    else routes.push(route);
  }
}

function corsHeaders(request) {
  return {
    'Access-Control-Allow-Origin': request.headers.origin ?? '*',
    'Access-Control-Allow-Methods': 'GET, POST, PUT, PATCH, DELETE, OPTIONS',
    'Access-Control-Allow-Headers': request.headers['access-control-request-headers'] ?? 'Authorization, Content-Type',
    'Access-Control-Max-Age': '0',
    Vary: 'Origin',
  };
}

function answerFor(method, path) {
  const route = routes.find((r) => r.method.toUpperCase() === method && r.path === path);
  if (!route || !route.responses?.length) {
    return { status: 404, body: { error: { code: 'not_found', message: `no route ${method} ${path}` } } };
  }
  const answer = route.responses[Math.min(route.served, route.responses.length - 1)];
  route.served += 1;
  return answer;
}

const tls = tlsCert && tlsKey ? { cert: readFileSync(tlsCert), key: readFileSync(tlsKey) } : null;
const handle = (request, response) => {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const url = new URL(request.url ?? '/', 'http://127.0.0.1');
    const body = Buffer.concat(chunks).toString('utf8');
    if (request.method === 'POST' && url.pathname === '/__fake/release') {
      const waiting = held;
      held = [];
      for (const release of waiting) release();
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end(JSON.stringify({ released: waiting.length }));
      return;
    }
    if (request.method === 'POST' && url.pathname === '/__fake/routes') {
      replaceRoutes(JSON.parse(body).routes);
      response.writeHead(200, { 'Content-Type': 'application/json' });
      response.end('{}');
      return;
    }
    appendFileSync(
      logPath,
      JSON.stringify({ method: request.method, path: url.pathname, query: url.search, headers: request.headers, body }) + '\n',
    );
    if (request.method === 'OPTIONS') {
      response.writeHead(204, corsHeaders(request));
      response.end();
      return;
    }
    const answer = answerFor(request.method ?? 'GET', url.pathname);
    const text = Buffer.from(typeof answer.body === 'string' ? answer.body : JSON.stringify(answer.body ?? {}));
    const writeHead = (length = {}) =>
      response.writeHead(answer.status ?? 200, {
        'Content-Type': typeof answer.body === 'string' ? 'text/plain; charset=utf-8' : 'application/json',
        ...length,
        ...corsHeaders(request),
        ...(answer.headers ?? {}),
      });
    const finish = (from) => {
      response.end(text.subarray(from));
      replaceRoutes(answer.then);
    };
    if (answer.holdAfter !== undefined) {
      writeHead({ 'Content-Length': String(text.length) });
      response.write(text.subarray(0, answer.holdAfter));
      held.push(() => finish(answer.holdAfter));
    } else if (answer.hold) {
      held.push(() => (writeHead(), finish(0)));
    } else {
      writeHead();
      finish(0);
    }
  });
};
const server = tls ? createTlsServer(tls, handle) : createServer(handle);

server.listen(0, '127.0.0.1', () => {
  const { port } = server.address();
  process.stdout.write(`listening ${tls ? 'https' : 'http'}://127.0.0.1:${port}\n`);
});
// Held responses keep their connections open: end them too.
for (const signal of ['SIGTERM', 'SIGINT'])
  process.on(signal, () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  });
