// The MCP server that Claude Code starts for the assistant's brain (run by
// "node" from the bridge files). It serves the tool list and forwards every
// tool call to the host's loopback receiver, whose answer becomes the tool's
// text result. Kept as raw text: the host writes it to disk unchanged.
// The text holds no backtick and no dollar-brace, so String.raw keeps it verbatim.
export const BRIDGE_SCRIPT: string = String.raw`'use strict';
const fs = require('fs');
const http = require('http');

const PORT = Number(process.env.VANTREL_CORVIN_PORT);
const SECRET = process.env.VANTREL_CORVIN_SECRET || '';
const TOOLS = JSON.parse(fs.readFileSync(process.env.VANTREL_CORVIN_TOOLS, 'utf8'));

let counter = 0;
let buffer = '';

function reply(id, result) {
  process.stdout.write(JSON.stringify({ jsonrpc: '2.0', id: id, result: result }) + '\n');
}

function unreachable(err) {
  return JSON.stringify({ error: 'bridge-unreachable: ' + String(err) });
}

// Posts one call and resolves with the answer body, whatever its status.
function postToolCall(call) {
  return new Promise(function (resolve) {
    let data;
    try {
      data = Buffer.from(JSON.stringify(call), 'utf8');
    } catch (err) {
      resolve(unreachable(err));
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
        res.on('end', function () { resolve(Buffer.concat(chunks).toString('utf8')); });
        res.on('error', function (err) { resolve(unreachable(err)); });
      }
    );
    req.on('error', function (err) { resolve(unreachable(err)); });
    req.end(data);
  });
}

async function handle(msg) {
  const hasId = msg.id !== undefined && msg.id !== null;
  if (!hasId) return;
  if (msg.method === 'initialize') {
    reply(msg.id, {
      protocolVersion: '2024-11-05',
      capabilities: { tools: {} },
      serverInfo: { name: 'vantrel', version: '1.0.0' },
    });
  } else if (msg.method === 'tools/list') {
    reply(msg.id, { tools: TOOLS });
  } else if (msg.method === 'tools/call') {
    counter += 1;
    const params = msg.params || {};
    const text = await postToolCall({
      id: 'call_' + counter,
      name: params.name,
      arguments: params.arguments || {},
    });
    reply(msg.id, { content: [{ type: 'text', text: text }] });
  } else {
    reply(msg.id, {});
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
      continue;
    }
    if (!msg || typeof msg !== 'object' || Array.isArray(msg)) continue;
    handle(msg).catch(function () {});
  }
});
process.stdin.on('end', function () { process.exit(0); });
`;
