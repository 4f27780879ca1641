import { act, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { deferredView, preloadDeferredViews } from "./deferred";

const Hello = ({ who }: { who: string }) => <p>hello {who}</p>;

describe("deferred views", () => {
  it("draw nothing until their code is there, then the view with its props", async () => {
    let arrive!: (m: Record<string, unknown>) => void;
    const View = deferredView<{ who: string }>(() => new Promise((r) => (arrive = r)), "Hello");
    render(<View who="you" />);
    expect(screen.queryByText("hello you")).toBeNull();
    await act(async () => arrive({ Hello }));
    expect(screen.getByText("hello you")).toBeTruthy();
  });

  it("draw at once once preloaded, and fetch their code only once", async () => {
    const load = vi.fn(async () => ({ Hello }));
    const View = deferredView<{ who: string }>(load, "Hello");
    await preloadDeferredViews();
    render(<View who="first" />);
    expect(screen.getByText("hello first")).toBeTruthy();
    render(<View who="second" />);
    expect(screen.getByText("hello second")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it("ask again after a failed load instead of breaking the page", async () => {
    vi.spyOn(console, "error").mockImplementation(() => {});
    const load = vi.fn().mockRejectedValueOnce(new Error("gone")).mockResolvedValue({ Hello });
    const View = deferredView<{ who: string }>(load, "Hello");
    const first = render(<View who="a" />);
    await act(async () => {});
    expect(screen.queryByText("hello a")).toBeNull();
    first.unmount();
    render(<View who="b" />);
    expect(await screen.findByText("hello b")).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
