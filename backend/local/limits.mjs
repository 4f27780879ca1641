// Request bounds per client address, as token buckets: `capacity` requests
// at once, refilled at `perHour`. A bucket that has filled up again is
// forgotten, so idle addresses cost nothing.
export function createRateLimiter({ capacity, perHour, now = () => Date.now() }) {
  if (!(capacity >= 1) || !(perHour > 0)) throw new Error("a rate limit needs a capacity of at least 1 and a positive rate");
  const buckets = new Map();

  function level(key) {
    const b = buckets.get(key);
    if (!b) return capacity;
    return Math.min(capacity, b.tokens + ((now() - b.at) * perHour) / 3_600_000);
  }

  function prune() {
    for (const key of buckets.keys()) if (level(key) >= capacity) buckets.delete(key);
  }

  return {
    // Whether one more request would be let through now.
    allows: (key) => level(key) >= 1,
    // Counts one request; false (and nothing counted) when the bucket is empty.
    take(key) {
      const tokens = level(key);
      if (tokens < 1) return false;
      buckets.set(key, { tokens: tokens - 1, at: now() });
      if (buckets.size > 4096) prune();
      return true;
    },
  };
}

// The address a request came from, IPv4 addresses mapped into IPv6 unmapped.
export function clientAddress(req) {
  const a = String(req.socket?.remoteAddress ?? "");
  return a.startsWith("::ffff:") && a.includes(".") ? a.slice(7) : a;
}
