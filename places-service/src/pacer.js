// Per-client request pacing: a token bucket per client address that refills
// at `rate` requests per second up to `burst` tokens. Uses the monotonic
// clock, so the service's (possibly offset) wall clock does not affect it.

export class Pacer {
  constructor({ rate, burst, now = () => performance.now() }) {
    this.rate = rate;
    this.burst = Math.max(1, burst);
    this.now = now;
    this.buckets = new Map();
  }

  get enabled() {
    return this.rate > 0;
  }

  // Takes one token for the client. Returns 0 when the request may go on,
  // else the whole seconds (at least 1) after which a token will be there.
  take(client) {
    if (!this.enabled) return 0;
    const t = this.now();
    let b = this.buckets.get(client);
    if (b === undefined) {
      b = { tokens: this.burst, at: t };
      this.buckets.set(client, b);
    } else {
      b.tokens = Math.min(this.burst, b.tokens + ((t - b.at) / 1000) * this.rate);
      b.at = t;
    }
    if (b.tokens >= 1) {
      b.tokens -= 1;
      return 0;
    }
    return Math.max(1, Math.ceil((1 - b.tokens) / this.rate));
  }

  // Forgets the clients whose buckets have filled up again, which keeps the
  // map as small as the set of recently active clients.
  sweep() {
    const t = this.now();
    for (const [client, b] of this.buckets) {
      if (b.tokens + ((t - b.at) / 1000) * this.rate >= this.burst) this.buckets.delete(client);
    }
  }
}
