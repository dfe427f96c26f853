// Something whose code loads when first needed (the toasts' queue, the updater, the command table,
// the keyboard's handling): what is asked of it before it is here waits, in its order, and is done
// when it comes. A load that failed is tried again at the next ask, those still waiting done with it.
export class Late<T> {
  private value: T | null = null;
  private loading: Promise<void> | null = null;
  private readonly waiting: ((value: T) => void)[] = [];

  /** @param what names it in the log when it does not load; `came` runs first when it comes */
  constructor(
    private readonly make: () => Promise<T>,
    private readonly what: string,
    private readonly came?: (value: T) => void,
  ) {}

  /** It, once here. */
  here(): T | null {
    return this.value;
  }

  /** Asks it now if it is here, else once it comes (loading it, unless told not to). */
  use(ask: (value: T) => void, load = true): void {
    if (this.value) return ask(this.value);
    this.waiting.push(ask);
    if (load) void this.load();
  }

  load(): Promise<void> {
    this.loading ??= this.make().then(
      (value) => this.arrive(value),
      (error: unknown) => {
        this.loading = null;
        console.error(`${this.what} did not load:`, error);
      },
    );
    return this.loading;
  }

  /** It is here (loaded, or handed over by what brought its module too). */
  arrive(value: T): void {
    if (this.value) return;
    this.value = value;
    this.came?.(value);
    for (const ask of this.waiting.splice(0)) ask(value);
  }
}
