// Every test file's setup: `toThrow("text")` (and `rejects.toThrow`) passes on its own when the
// value thrown is undefined or null, whatever text it names, so a function that throws nothing
// useful, or a promise rejected with no reason, would pass a test that names the error. Here
// such a value fails any `toThrow` that names what it expects.
import { chai } from "vitest";

const { flag, overwriteMethod } = chai.util;

for (const name of ["throw", "throws", "Throw"]) {
  overwriteMethod(chai.Assertion.prototype, name, (original: (...args: unknown[]) => unknown) => {
    return function (this: Chai.AssertionStatic, ...args: unknown[]) {
      const named = args.length > 0 && args[0] !== undefined;
      if (!named || flag(this, "negate")) return original.apply(this, args);
      const refuse = () => {
        throw new chai.AssertionError(`expected an error matching ${String(args[0])}, but the value thrown was ${String(thrown)}`);
      };
      let thrown: unknown;
      if (flag(this, "promise") === "rejects") {
        thrown = flag(this, "object");
        if (thrown === undefined || thrown === null) refuse();
        return original.apply(this, args);
      }
      const fn = flag(this, "object");
      if (typeof fn !== "function") return original.apply(this, args);
      let threw = false;
      flag(this, "object", (...call: unknown[]) => {
        try {
          return (fn as (...a: unknown[]) => unknown)(...call);
        } catch (error) {
          threw = true;
          thrown = error;
          throw error;
        }
      });
      const result = original.apply(this, args);
      if (threw && (thrown === undefined || thrown === null)) refuse();
      return result;
    };
  });
}
