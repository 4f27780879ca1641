import { useEffect, useRef, useState, type MouseEvent } from "react";
import { openUrl } from "../host/services";
import { externalLinkTarget, renderMarkdown } from "./markdown";

// Renders at most once per display frame, however fast the source changes.
export function MarkdownPreview({ source }: { source: string }) {
  const [html, setHtml] = useState(() => renderMarkdown(source));
  const rendered = useRef(source);
  useEffect(() => {
    if (rendered.current === source) return;
    const frame = requestAnimationFrame(() => {
      rendered.current = source;
      setHtml(renderMarkdown(source));
    });
    return () => cancelAnimationFrame(frame);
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
