export function add(a: number, b: number): number {
  const total: string = a + b;
  return Number(total);
}
