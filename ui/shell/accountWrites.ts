// Writes the signed-in interface makes for its user that may outlive a view
// (a terminal's trace closing, a pull request's trace being recorded). A
// switch of account lets them finish under the account they belong to
// before the next one is signed in.
const underWay = new Set<Promise<unknown>>();

export function trackAccountWrite<T>(write: Promise<T>): Promise<T> {
  underWay.add(write);
  const done = () => underWay.delete(write);
  write.then(done, done);
  return write;
}

export function accountWritesSettled(): Promise<void> {
  return Promise.allSettled([...underWay]).then(() => {});
}
