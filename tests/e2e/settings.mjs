// The theme as a user picks it, shared by the end-to-end files:
//   await setTheme(app, "light")                        the header's ⚙, the theme's button, Done
//   await setTheme(app, "dark", { close: "Escape" })    ... then Escape instead of Done
// `app` is anything with the harness's execute and waitFor (a second driver's session too).

export async function setTheme(app, theme, { close = "Done" } = {}) {
  // The ⚙ of the face on show, pressed until the dialog is there.
  await app.waitFor(`if (document.querySelector('[role=dialog]')) return true;
    const b = [...document.querySelectorAll('header button[aria-label=Settings]')].find((el) => el.offsetParent !== null);
    b?.click();
    return !!document.querySelector('[role=dialog]');`, 20000);
  await app.execute(
    `[...document.querySelectorAll('[role=dialog] [aria-label=Theme] button')].find((b) => b.textContent.trim().toLowerCase() === arguments[0]).click()`,
    theme,
  );
  await app.waitFor(`return (document.documentElement.dataset.theme ?? 'dark') === ${JSON.stringify(theme)}`);
  if (close === "Escape") await app.execute("document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }))");
  else await app.execute(`[...document.querySelectorAll('[role=dialog] button')].find((b) => b.textContent.trim() === 'Done').click()`);
  await app.waitFor("return !document.querySelector('[role=dialog]')");
}
