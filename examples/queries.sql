-- A small sales workload: each statement is one query of the workload.
-- Tables are read at any depth; CTE names (recent, top_customers) and
-- aliases are not tables.

SELECT o.order_id, c.name
FROM sales.orders o
JOIN sales.customers c ON c.customer_id = o.customer_id
WHERE o.order_date >= DATE '2024-01-01';

WITH recent AS (
  SELECT * FROM sales.orders WHERE order_date >= DATE '2024-06-01'
), top_customers AS (
  SELECT customer_id, SUM(amount) AS total
  FROM recent JOIN sales.order_lines USING (order_id)
  GROUP BY customer_id
)
SELECT c.name, t.total
FROM top_customers t JOIN sales.customers c USING (customer_id);

SELECT p.category, SUM(l.amount) AS revenue
FROM sales.order_lines l
JOIN catalog.products p ON p.product_id = l.product_id
JOIN sales.orders o ON o.order_id = l.order_id
JOIN calendar.days d ON d.day = o.order_date
GROUP BY p.category;

SELECT product_id FROM catalog.products
WHERE product_id NOT IN (SELECT product_id FROM sales.order_lines)
UNION
SELECT product_id FROM inventory.stock WHERE quantity = 0;

SELECT w.name, SUM(s.quantity) AS on_hand
FROM inventory.stock s JOIN inventory.warehouses w ON w.warehouse_id = s.warehouse_id
GROUP BY w.name;

SELECT d.day, COUNT(*) AS orders
FROM sales.orders o JOIN calendar.days d ON d.day = o.order_date
GROUP BY d.day;

SELECT c.region, p.category, d.month, SUM(l.amount) AS revenue, MIN(s.quantity) AS lowest_stock
FROM sales.orders o
JOIN sales.order_lines l ON l.order_id = o.order_id
JOIN sales.customers c ON c.customer_id = o.customer_id
JOIN catalog.products p ON p.product_id = l.product_id
JOIN calendar.days d ON d.day = o.order_date
JOIN inventory.stock s ON s.product_id = p.product_id
GROUP BY c.region, p.category, d.month;
