// The brand mark is among the program's own files and shows on the sign-in screen.
import { test } from "node:test";
import assert from "node:assert/strict";
import { withApp } from "./harness.mjs";

const MARK = "/assets/vantrel-mark-CWyW68HH.png";

test("the brand mark is served as a square PNG and drawn on the sign-in screen", async (t) => {
  await withApp(t, {}, async (app) => {
    await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
    const served = await app.executeAsync(
      `const [path, done] = arguments;
       fetch(path).then(async (res) => {
         const blob = await res.blob();
         const bytes = new Uint8Array(await blob.slice(0, 8).arrayBuffer());
         const bitmap = await createImageBitmap(blob);
         done({ status: res.status, type: res.headers.get("content-type"), signature: Array.from(bytes),
                width: bitmap.width, height: bitmap.height });
       }, (e) => done({ error: String(e) })).catch((e) => done({ error: String(e) }));`,
      MARK,
    );
    assert.equal(served.status, 200, JSON.stringify(served));
    assert.equal(served.type, "image/png");
    assert.deepEqual(served.signature, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    assert.equal(served.width, served.height);
    assert.ok(served.width >= 192, `only ${served.width} px`);

    // The screen's own image element loaded it (a broken image has no natural size).
    const shown = await app.waitFor(
      `const img = document.querySelector("img.vantrel-signin-mark");
       return img && img.complete && img.naturalWidth > 0 &&
         { src: new URL(img.src).pathname, natural: img.naturalWidth, box: img.getBoundingClientRect().width };`,
      10000,
    );
    assert.deepEqual(shown, { src: MARK, natural: served.width, box: 56 });
    await app.screenshot("brand-mark-sign-in");
  });
});
