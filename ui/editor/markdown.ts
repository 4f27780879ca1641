// One Markdown renderer for the editor's preview and the assistant's task updates.
import MarkdownIt from "markdown-it";
import hljs from "highlight.js/lib/common";

function highlight(code: string, lang: string): string {
  if (!lang || !hljs.getLanguage(lang)) return "";
  try {
    const html = hljs.highlight(code, { language: lang, ignoreIllegals: true }).value;
    return `<pre class="hljs"><code>${html}</code></pre>`;
  } catch {
    return "";
  }
}

// markdown-it's own link validation stays on: no javascript:, vbscript:, file: or data: links.
export const markdownRenderer = new MarkdownIt({
  html: false,
  linkify: true,
  typographer: true,
  highlight,
});

export function renderMarkdown(source: string): string {
  return markdownRenderer.render(source);
}

export { externalLinkTarget } from "./links";
