// Reads that may overlap (the page opening, an action ending, "Check again", the periodic
// refresh): each answer lands unless a read started later has already landed, so an older
// answer never replaces a newer one, and answers slower than the reads still show in turn.
export class NewestAnswers {
  private started = 0;
  /** The newest read whose answer is shown. */
  private landed = 0;
  private underWay = 0;

  /** Reads started and not yet ended. */
  get inFlight(): number {
    return this.underWay;
  }

  /**
   * Starts a read. `fresh()` answers whether its answer may land now (it then counts as landed);
   * `end()` once the read is over, however it ended.
   */
  begin(): { fresh: () => boolean; end: () => void } {
    const mine = ++this.started;
    this.underWay++;
    return {
      fresh: () => mine > this.landed && ((this.landed = mine), true),
      end: () => void this.underWay--,
    };
  }
}
