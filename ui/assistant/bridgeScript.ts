// The MCP server that Claude Code starts for the assistant's brain (run by
// "node" from the bridge files). It serves the tool list and forwards every
// tool call to the host's loopback receiver, whose answer becomes the tool's
// text result. Kept as raw text: the host writes it to disk unchanged.
// The text holds no backtick and no dollar-brace, so String.raw keeps it verbatim.
export const BRIDGE_SCRIPT: string = String.raw`'use strict';
const crypto = require('crypto');
const fs = require('fs');
const http = require('http');

const PORT = Number(process.env.VANTREL_CORVIN_PORT);
const SECRET = process.env.VANTREL_CORVIN_SECRET || '';
const TOOLS = JSON.parse(fs.readFileSync(process.env.VANTREL_CORVIN_TOOLS, 'utf8'));

// The host matches results to calls by id alone, and a call of an earlier
// brain may still be parked: ids name this process too, never only a count.
const RUN = crypto.randomUUID();
let counter = 0;
let buffer = '';
// Tool calls still waiting for the receiver, by JSON-RPC id; a call the
// client cancelled is marked, and its late answer is never sent.
const inFlight = new Map();

function idKey(id) {
  return typeof id + ':' + String(id);
}

function reply(id, result) {
  process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id: id, result: result }) + '\n');
}

// JSON-RPC errors: -32700 unparseable, -32600 not a request, -32601 unknown
// method, -32602 bad params. A client must never take a refusal for success.
function replyError(id, code, message) {
  process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id: id, error: { code: code, message: message } }) + '\n');
}

// The receiver and the tool actuator report every failure as an object
// whose one member is a text "error".
function isFailure(text) {
  let value;
  try {
    value = JSON.parse(text);
  } catch (err) {
    return false;
  }
  if (!value || typeof value !== 'object' || Array.isArray(value)) return false;
  const keys = Object.keys(value);
  return keys.length === 1 && keys[0] === 'error' && typeof value.error === 'string';
}

function unreachable(err) {
  return JSON.stringify({ error: 'bridge-unreachable: ' + String(err) });
}

// Posts one call and resolves with the answer body, whatever its status, and
// whether it reports a failure.
function postToolCall(call) {
  return new Promise(function (resolve) {
    let data;
    try {
      data = Buffer.from(JSON.stringify(call), 'utf8');
    } catch (err) {
      resolve({ text: unreachable(err), failed: true });
      return;
    }
    const req = http.request(
      {
        host: '127.0.0.1',
        port: PORT,
        path: '/corvin/tool',
        method: 'POST',
        agent: false,
        headers: {
          'content-type': 'application/json',
          'content-length': data.length,
          'x-vantrel-secret': SECRET,
        },
      },
      function (res) {
        const chunks = [];
        res.on('data', function (chunk) { chunks.push(chunk); });
        res.on('end', function () {
          const text = Buffer.concat(chunks).toString('utf8');
          resolve({ text: text, failed: res.statusCode !== 200 || isFailure(text) });
        });
        res.on('error', function (err) { resolve({ text: unreachable(err), failed: true }); });
      }
    );
    req.on('error', function (err) { resolve({ text: unreachable(err), failed: true }); });
    req.end(data);
  });
}

async function handle(msg) {
  const hasId = msg.id !== undefined && msg.id !== null;
  if (!hasId) {
    if (msg.method === 'notifications/cancelled' && msg.params && typeof msg.params === 'object') {
      const call = inFlight.get(idKey(msg.params.requestId));
      if (call) call.cancelled = true;
    }
    // Notifications get no answer, whatever their method.
    return;
  }
  if (typeof msg.method !== 'string') {
    replyError(msg.id, -32600, 'Invalid Request');
  } else if (msg.method === 'initialize') {
    reply(msg.id, {
      protocolVersion: '2024-11-05',
      capabilities: { tools: {} },
      serverInfo: { name: 'vantrel', version: '1.0.0' },
    });
  } else if (msg.method === 'ping') {
    reply(msg.id, {});
  } else if (msg.method === 'tools/list') {
    reply(msg.id, { tools: TOOLS });
  } else if (msg.method === 'tools/call') {
    const params = msg.params && typeof msg.params === 'object' ? msg.params : {};
    if (typeof params.name !== 'string' || params.name === '') {
      replyError(msg.id, -32602, 'Invalid params: tools/call needs a tool name');
      return;
    }
    counter += 1;
    const key = idKey(msg.id);
    const call = { cancelled: false };
    inFlight.set(key, call);
    let answer;
    try {
      answer = await postToolCall({
        id: 'call_' + RUN + '_' + counter,
        name: params.name,
        arguments: params.arguments || {},
      });
    } finally {
      if (inFlight.get(key) === call) inFlight.delete(key);
    }
    // The receiver may still have finished the call; the client has
    // forgotten the request, so an answer would only confuse it.
    if (call.cancelled) return;
    const result = { content: [{ type: 'text', text: answer.text }] };
    if (answer.failed) result.isError = true;
    reply(msg.id, result);
  } else {
    replyError(msg.id, -32601, 'Method not found: ' + msg.method);
  }
}

process.stdin.setEncoding('utf8');
process.stdin.on('data', function (chunk) {
  buffer += chunk;
  let nl;
  while ((nl = buffer.indexOf('\n')) >= 0) {
    const line = buffer.slice(0, nl);
    buffer = buffer.slice(nl + 1);
    if (!line.trim()) continue;
    let msg;
    try {
      msg = JSON.parse(line);
    } catch (err) {
      replyError(null, -32700, 'Parse error');
      continue;
    }
    if (!msg || typeof msg !== 'object' || Array.isArray(msg)) {
      replyError(null, -32600, 'Invalid Request');
      continue;
    }
    handle(msg).catch(function () {});
  }
});
process.stdin.on('end', function () { process.exit(0); });
`;
