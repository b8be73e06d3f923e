// Forms with edits not yet saved. A form reports itself while it has some; leaving its view
// (another tab, closing or reloading the page) then asks first, so typed edits are never lost
// without the user saying so.
import { useEffect } from 'preact/hooks';

const dirtyForms = new Set<symbol>();

export const hasUnsavedEdits = (): boolean => dirtyForms.size > 0;

/** Marks the calling form as holding unsaved edits while `dirty` is true. */
export function useUnsavedEdits(dirty: boolean): void {
  useEffect(() => {
    if (!dirty) return;
    const me = Symbol('form');
    dirtyForms.add(me);
    const onUnload = (event: BeforeUnloadEvent) => {
      event.preventDefault();
      event.returnValue = '';
    };
    window.addEventListener('beforeunload', onUnload);
    return () => {
      dirtyForms.delete(me);
      window.removeEventListener('beforeunload', onUnload);
    };
  }, [dirty]);
}

/** True when the view may be left: nothing unsaved, or the user agrees to drop the edits. */
export function mayLeave(question: string): boolean {
  return !hasUnsavedEdits() || window.confirm(question);
}
