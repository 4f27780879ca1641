import { useEffect, useRef, useState, type MouseEvent } from "react";
import { openUrl } from "../host/services";
import { externalLinkTarget, renderMarkdown } from "./markdown";

// Renders at most once per display frame, however fast the source changes;
// a document that takes long to render waits twice its render time between
// renders, so typing stays ahead of the preview.
export function MarkdownPreview({ source }: { source: string }) {
  const [html, setHtml] = useState(() => renderMarkdown(source));
  const rendered = useRef(source);
  const cost = useRef({ last: 0, took: 0 });
  useEffect(() => {
    if (rendered.current === source) return;
    let frame = 0;
    const wait = Math.max(0, cost.current.last + 2 * cost.current.took - performance.now());
    const timer = setTimeout(() => {
      frame = requestAnimationFrame(() => {
        const t0 = performance.now();
        rendered.current = source;
        setHtml(renderMarkdown(source));
        cost.current = { last: performance.now(), took: performance.now() - t0 };
      });
    }, wait);
    return () => {
      clearTimeout(timer);
      cancelAnimationFrame(frame);
    };
  }, [source]);

  const onClick = (e: MouseEvent<HTMLDivElement>) => {
    const link = (e.target as Element).closest?.("a");
    if (!link) return;
    e.preventDefault();
    const target = externalLinkTarget(link.getAttribute("href"));
    if (target) void openUrl(target).catch(() => undefined);
  };

  return <div className="md-preview" data-testid="md-preview" onClick={onClick} dangerouslySetInnerHTML={{ __html: html }} />;
}
