import { describe, expect, it } from "vitest";
import { renderAgentMarkdown } from "./agentMarkdown";

describe("agent Markdown", () => {
  it.each([
    ["raw HTML stays text", "<script>alert(1)</script><b>x</b>", /&lt;script&gt;/, /<script|<b>/],
    ["a javascript: link is no link", "[go](javascript:alert(1))", /\[go\]\(javascript:alert\(1\)\)/, /<a /],
    ["an image becomes a link to it", "![chart](https://img.example/c.png)", /<a href="https:\/\/img\.example\/c\.png">chart<\/a>/, /<img/],
    ["a bare address is linked", "see https://example.com/x", /<a href="https:\/\/example\.com\/x">/, /<img/],
  ])("%s", (_, source, present, absent) => {
    const html = renderAgentMarkdown(source);
    expect(html).toMatch(present);
    expect(html).not.toMatch(absent);
  });

  it("renders a 1 MB code block escaped", () => {
    const html = renderAgentMarkdown("```\n" + "<x>".repeat(350_000) + "\n```");
    expect(html.startsWith("<pre><code>&lt;x&gt;")).toBe(true);
    expect(html).not.toContain("<x>");
  });
});
