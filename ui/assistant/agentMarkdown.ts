// Agent updates in the task drawer: the shared Markdown renderer, with images
// shown as links so an agent's text never makes the page fetch an address.
import { markdownRenderer } from "../editor/markdown";

type Token = ReturnType<typeof markdownRenderer.parse>[number];
type TokenCtor = new (type: string, tag: string, nesting: -1 | 0 | 1) => Token;

function imagesAsLinks(tokens: Token[]): void {
  for (const token of tokens) {
    if (!token.children) continue;
    const out: Token[] = [];
    for (const child of token.children) {
      if (child.type !== "image") {
        out.push(child);
        continue;
      }
      const src = String(child.attrGet("src") ?? "");
      const Ctor = child.constructor as TokenCtor;
      const open = new Ctor("link_open", "a", 1);
      open.attrs = [["href", src]];
      const text = new Ctor("text", "", 0);
      text.content = child.content !== "" ? child.content : src;
      const close = new Ctor("link_close", "a", -1);
      out.push(open, text, close);
    }
    token.children = out;
  }
}

export function renderAgentMarkdown(source: string): string {
  const env = {};
  const tokens = markdownRenderer.parse(source, env);
  imagesAsLinks(tokens);
  return markdownRenderer.renderer.render(tokens, markdownRenderer.options, env);
}
