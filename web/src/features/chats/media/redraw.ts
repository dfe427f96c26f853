// Redrawing an image in the web view: its own decoder (which applies the stored orientation) and
// a canvas of the image's size, encoded at quality 0.92.
import type { Redraw } from "./prepare";

export const canvasRedraw: Redraw = async (bytes, sourceType, targetType) => {
  if (typeof document === "undefined") return null;
  const url = URL.createObjectURL(new Blob([bytes as BlobPart], { type: sourceType }));
  try {
    const image = new Image();
    image.src = url;
    await image.decode();
    const canvas = document.createElement("canvas");
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    const context = canvas.getContext("2d");
    if (!context || !canvas.width || !canvas.height) return null;
    context.drawImage(image, 0, 0);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, targetType, 0.92));
    // A canvas that cannot write the asked type writes PNG instead: that does not count.
    if (!blob || blob.type !== targetType) return null;
    return new Uint8Array(await blob.arrayBuffer());
  } catch {
    return null;
  } finally {
    URL.revokeObjectURL(url);
  }
};
