import { describe, expect, it } from "vitest";
import { renderMarkdown, externalLinkTarget } from "./markdown";

describe("markdownRenderer", () => {
  it.each([
    ["raw HTML is shown as text", "<img src=x onerror=alert(1)>", (h: string) => !h.includes("<img") && h.includes("&lt;img")],
    ["javascript: is no link", "[x](javascript:alert(1))", (h: string) => !h.includes("<a") && !h.includes('href="javascript')],
    ["data: is no link", "[x](data:text/html;base64,AAAA)", (h: string) => !h.includes("<a")],
    ["file: is no link", "[x](file:///etc/passwd)", (h: string) => !h.includes("<a")],
    ["bare URL is linked", "see https://example.com/a", (h: string) => h.includes('<a href="https://example.com/a">')],
    ["js is highlighted", "```js\nconst a = 1;\n```", (h: string) => h.startsWith('<pre class="hljs"><code>') && h.includes("hljs-keyword")],
    ["unknown language is plain", "```nosuchlang\nx < y\n```", (h: string) => !h.includes("hljs") && h.includes("x &lt; y")],
    ["typographer quotes", '"quoted" -- dash', (h: string) => h.includes("“quoted”") && h.includes("–")],
  ])("%s", (_name, source, check) => {
    expect(check(renderMarkdown(source))).toBe(true);
  });

  it("renders a megabyte code block without failing", () => {
    const big = "```\n" + "x".repeat(1 << 20) + "\n```";
    expect(renderMarkdown(big).length).toBeGreaterThan(1 << 20);
  });
});

describe("externalLinkTarget", () => {
  it.each([
    ["https://a.b/c", "https://a.b/c"],
    ["HTTPS://a.b/C", "https://a.b/C"],
    ["MailTo:me@x.y", "mailto:me@x.y"],
    ["Http://x", "http://x"],
    ["./docs/readme.md", null],
    ["#top", null],
    ["javascript:alert(1)", null],
    ["", null],
    [null, null],
  ])("%j", (href, want) => {
    expect(externalLinkTarget(href)).toBe(want);
  });
});
