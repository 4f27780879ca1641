// Draws the brand mark (a 256 px square PNG) from shapes, so the artwork is
// reproducible from the repository:
//   node scripts/draw-mark.mjs [out.png]   (default ui/assets/vantrel-mark.png)
import { deflateSync } from "node:zlib";
import { writeFileSync } from "node:fs";
import { fileURLToPath } from "node:url";

export const SIZE = 256;

const clamp = (x, lo = 0, hi = 1) => Math.min(hi, Math.max(lo, x));
const mix = (a, b, t) => a.map((v, i) => v + (b[i] - v) * t);
const hex = (h) => [1, 3, 5].map((i) => parseInt(h.slice(i, i + 2), 16) / 255);

// Signed distances in pixels (negative inside).
function roundedBox(x, y, cx, cy, half, r) {
  const qx = Math.abs(x - cx) - half + r;
  const qy = Math.abs(y - cy) - half + r;
  return Math.hypot(Math.max(qx, 0), Math.max(qy, 0)) + Math.min(Math.max(qx, qy), 0) - r;
}
function capsule(x, y, ax, ay, bx, by, r) {
  const px = x - ax, py = y - ay, dx = bx - ax, dy = by - ay;
  const t = clamp((px * dx + py * dy) / (dx * dx + dy * dy));
  return Math.hypot(px - dx * t, py - dy * t) - r;
}
const circle = (x, y, cx, cy, r) => Math.hypot(x - cx, y - cy) - r;
const ring = (x, y, cx, cy, r, w) => Math.abs(circle(x, y, cx, cy, r)) - w / 2;

const S = SIZE;
const tile = { from: hex("#18181B"), to: hex("#09090B"), edge: hex("#3F3F46") };
const green = { from: hex("#6EE7B7"), to: hex("#059669") };
const star = hex("#D1FAE5");

// One sample: the colour and coverage of each layer, painted back to front.
function sample(x, y) {
  let rgb = [0, 0, 0];
  let a = 0;
  const over = (col, cov) => {
    if (cov <= 0) return;
    const outA = cov + a * (1 - cov);
    rgb = rgb.map((v, i) => (col[i] * cov + v * a * (1 - cov)) / outA);
    a = outA;
  };
  const dTile = roundedBox(x, y, S / 2, S / 2, S / 2 - 4, 56);
  over(mix(tile.from, tile.to, y / S), clamp(0.5 - dTile));
  // A hairline inside the tile's edge.
  over(tile.edge, clamp(0.5 - (Math.abs(dTile + 2) - 1)) * clamp(0.5 - dTile) * 0.9);
  // A faint orbit behind the letter.
  const dOrbit = ring(x, y, S / 2, S / 2 + 6, 84, 3);
  const orbitFade = clamp((x - 40) / 160) * 0.55;
  over(green.to, clamp(0.5 - dOrbit) * orbitFade * (dTile < -6 ? 1 : 0));
  // The V: two strokes meeting at the foot.
  const foot = [S / 2, 190];
  const dV = Math.min(capsule(x, y, 74, 80, foot[0], foot[1], 17), capsule(x, y, 180, 80, foot[0], foot[1], 17));
  over(mix(green.from, green.to, clamp((y - 60) / 140)), clamp(0.5 - dV));
  // The star at the top right.
  over(star, clamp(0.5 - circle(x, y, 208, 48, 10)));
  return [...rgb, a];
}

export function drawMark() {
  const n = 4; // 4 x 4 samples per pixel
  const rows = [];
  for (let py = 0; py < S; py++) {
    const row = Buffer.alloc(1 + S * 4);
    for (let px = 0; px < S; px++) {
      let acc = [0, 0, 0, 0];
      for (let sy = 0; sy < n; sy++)
        for (let sx = 0; sx < n; sx++) {
          const [r, g, b, al] = sample(px + (sx + 0.5) / n, py + (sy + 0.5) / n);
          acc = [acc[0] + r * al, acc[1] + g * al, acc[2] + b * al, acc[3] + al];
        }
      const alpha = acc[3] / (n * n);
      const col = alpha > 0 ? acc.slice(0, 3).map((v) => v / acc[3]) : [0, 0, 0];
      const o = 1 + px * 4;
      row[o] = Math.round(col[0] * 255);
      row[o + 1] = Math.round(col[1] * 255);
      row[o + 2] = Math.round(col[2] * 255);
      row[o + 3] = Math.round(alpha * 255);
    }
    rows.push(row);
  }
  return png(S, S, Buffer.concat(rows));
}

const crcTable = Array.from({ length: 256 }, (_, k) => {
  let c = k;
  for (let i = 0; i < 8; i++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
  return c >>> 0;
});
function crc32(buf) {
  let c = 0xffffffff;
  for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
  return (c ^ 0xffffffff) >>> 0;
}
function chunk(type, data) {
  const len = Buffer.alloc(4);
  len.writeUInt32BE(data.length);
  const body = Buffer.concat([Buffer.from(type, "ascii"), data]);
  const crc = Buffer.alloc(4);
  crc.writeUInt32BE(crc32(body));
  return Buffer.concat([len, body, crc]);
}
// RGBA, 8 bits per channel, scanlines already prefixed with filter 0.
function png(width, height, scanlines) {
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  return Buffer.concat([
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]),
    chunk("IHDR", ihdr),
    chunk("IDAT", deflateSync(scanlines, { level: 9 })),
    chunk("IEND", Buffer.alloc(0)),
  ]);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const out = process.argv[2] ?? fileURLToPath(new URL("../ui/assets/vantrel-mark.png", import.meta.url));
  writeFileSync(out, drawMark());
  console.log(`wrote ${out}`);
}
