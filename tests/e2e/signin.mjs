// Signing in as a user does, shared by the end-to-end files: the e-mail, the
// code the local backend sent, then (optionally) the switch to Advanced mode.
//   await signIn(app, backend[, email, signedIn]) -> the signed-in interface is drawn
//   await signInAdvanced(app, backend)    -> and Advanced mode is shown
//   await openWorkspace(app, path)        -> "vantrel:workspace-open" as the rail sends it
//   await showAdvanced(app)               -> Advanced mode shown, however the stored mode lands
//   await announceWorkspace(app, path)    -> a workspace stored and announced, without the editor's open

// React listens to input events; set the value through the prototype's setter.
export const FILL = `
  const [selector, value] = arguments;
  const el = document.querySelector(selector);
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set.call(el, value);
  el.dispatchEvent(new Event("input", { bubbles: true }));
  el.form.requestSubmit();`;

// `signedIn`: the script that tells the signed-in interface is there.
export const FACE_SHOWN = "return !!document.querySelector('[data-face]')";

export async function signIn(app, backend, email = backend.seedUser.email, signedIn = FACE_SHOWN) {
  await app.waitFor("return !!document.getElementById('vantrel-signin-email')", 20000);
  await app.execute(FILL, "#vantrel-signin-email", email);
  await app.waitFor(`return !!document.querySelector('input[aria-label="Sign-in code"]')`, 15000);
  await app.execute(FILL, 'input[aria-label="Sign-in code"]', await backend.codeFor(email));
  await app.waitFor(signedIn, 20000);
}

export async function signInAdvanced(app, backend, email) {
  await signIn(app, backend, email);
  await app.execute(`[...document.querySelectorAll('button')].find((b) => b.textContent.trim() === '⌥ Advanced')?.click()`);
  await app.waitFor("return [...document.querySelectorAll('[data-face=advanced]')].some((f) => f.style.display !== 'none')");
}

export const openWorkspace = (app, path) =>
  app.execute(`window.dispatchEvent(new CustomEvent('vantrel:workspace-open', { detail: arguments[0] }))`, path);

// The stored mode is read after the faces mount, so the Simple face may give
// way by itself between a look and a press: press until Advanced shows.
export async function showAdvanced(app) {
  await app.waitFor(
    `const face = document.querySelector('[data-face=advanced]');
     if (!face) return false;
     if (face.style.display !== 'none') return true;
     const b = [...document.querySelectorAll('button')].find((el) => el.textContent.trim() === '⌥ Advanced' && el.offsetParent !== null);
     if (b) b.click();
     return false;`,
    20000,
  );
}

// A workspace stored and announced as the editor pane would, without its open.
export async function announceWorkspace(app, path) {
  const rid = (await app.invoke("plugin:store|load", { path: "vantrel-workspace.json" })).value;
  const name = path.split("/").pop();
  await app.invoke("plugin:store|set", { rid, key: "workspace", value: { path, name } });
  await app.invoke("plugin:store|save", { rid });
  await app.execute(
    `window.dispatchEvent(new CustomEvent("vantrel:workspace-changed", { detail: { path: arguments[0], name: arguments[1] } })); return null;`,
    path,
    name,
  );
}
