

select
    order_date,
    count(*) as orders,
    sum(order_total) as revenue
from SHOP_DEV.analytics_marts.fct_orders
where status <> 'returned'
group by order_date
