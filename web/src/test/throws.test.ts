import { describe, expect, it } from "vitest";

// The setup's own check: an expected error text is never met by a thrown undefined or null.
describe("toThrow with a named error", () => {
  it.each([undefined, null])("fails when %s is thrown or rejected", async (value) => {
    expect(() =>
      expect(() => {
        throw value;
      }).toThrow("Request cancelled"),
    ).toThrowError(/the value thrown was/);
    await expect(expect(Promise.reject(value)).rejects.toThrow("Request cancelled")).rejects.toThrow(/the value thrown was/);
    await expect(expect(Promise.reject(value)).rejects.toThrowError(/cancelled/)).rejects.toThrow(/the value thrown was/);
  });

  it("still passes on the named error, and on any error when none is named", async () => {
    expect(() => {
      throw new Error("Request cancelled");
    }).toThrow("Request cancelled");
    await expect(Promise.reject(new Error("Request cancelled"))).rejects.toThrow("Request cancelled");
    await expect(Promise.reject(undefined)).rejects.toThrow();
    expect(() => {
      throw new Error("other");
    }).not.toThrow("Request cancelled");
  });
});
