def total(prices: list[int]) -> int:
    return sum(prices)


def label(prices: list[int]) -> str:
    return total(prices)
