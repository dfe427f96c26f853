/** Stop functions collected while something starts, all called once when it ends. */
export class Stops {
  private list: (() => void)[] = [];
  add(stop: (() => void) | void | null | undefined): void {
    if (stop) this.list.push(stop);
  }
  stopAll(): void {
    for (const stop of this.list.splice(0).reverse()) {
      try {
        stop();
      } catch (error) {
        console.error("stop failed:", error);
      }
    }
  }
}
